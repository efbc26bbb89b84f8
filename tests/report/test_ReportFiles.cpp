// The report files: names, the two CSV tables, the chart as well-formed SVG with one bar
// per harmonic and series on a readable scale, and a self-contained HTML page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReportTestTools.h"
#include "report/RecordReport.h"
#include "record/RawFixtures.h"

using namespace rawfix;
using namespace reporttest;

namespace {

// Collects what a writer function prints to a FILE into a string, by handing it an in-memory
// stream. The chart tests use it to get the SVG without a file; standalone is passed through, 1
// for a complete SVG file and 0 for the element as it sits in the page.
std::string text(void (*write)(const RecordReport *, FILE *, int), const RecordReport *rep,
                 int standalone)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buffer, &size);
    write(rep, f, standalone);
    // The stream must be closed before buffer and size are used: open_memstream brings them up to
    // date on a flush or close. The buffer is then the caller's, so it is copied with its explicit
    // size and freed.
    fclose(f);
    std::string result(buffer, size);
    free(buffer);
    return result;
}

// Three records of the four-term fixture file.
class ReportFiles : public testing::Test {
protected:
    // Writes the raw file, then analyses it into rep, which the tests of this fixture read. The
    // length 0.0574 and the second radius of 0.01 m given here come back in the expected values
    // below, as the main field's divisor and the 10 mm columns.
    void SetUp() override
    {
        RawLayout layout;
        // The layout starts with two records, so this row makes the third. Normal and skew need a
        // row each, with one value per harmonic from the dipole to the octupole.
        layout.normal.push_back({"0.3779", "-1.0717", "0.00299", "0.000702"});
        layout.skew.push_back({"-0.0051", "0.0182", "-0.000897", "0.000238"});
        path = dir.file("QUOLT-PMQ_0501_0001_001.dat");
        writeFile(path, rawText(layout));
        // The analysis prints to the console; capturing it keeps that out of the test log.
        // GetCapturedStdout must follow, since it also ends the capture, and a second capture
        // cannot begin before that.
        testing::internal::CaptureStdout();
        ASSERT_EQ(RecordReport_analyse(&rep, path.c_str(), 0.0574, 0.0, 0.0, 0.01, 1), 1);
        testing::internal::GetCapturedStdout();
    }
    // Releases what the analysis allocated in rep. Each test gets a fixture object of its own, so
    // none sees another's report.
    void TearDown() override { RecordReport_free(&rep); }

    ScratchDir dir;
    std::string path;
    RecordReport rep;
};

// Checks how names are built and taken apart. A null or empty directory adds nothing in front of
// the base, and a slash is inserted unless the directory already ends in one. Both functions
// return a heap string that the caller must free.
TEST(ReportFileNames, DirectoryBaseAndSuffixOfAnyLength)
{
    const struct {
        const char *dir, *expected;
    } cases[] = {{nullptr, "m.datreport.html"},
                 {"", "m.datreport.html"},
                 {"out", "out/m.datreport.html"},
                 {"out/", "out/m.datreport.html"},
                 {"/", "/m.datreport.html"}};
    for (const auto &c : cases) {
        char *name = RecordReport_fileName(c.dir, "m.dat", "report.html");
        EXPECT_STREQ(name, c.expected);
        free(name);
    }
    // The joined name has 3000 + 1 + 5000 + 11 = 8012 characters, longer than Linux's usual path
    // limit of 4096, so a fixed buffer of that size would cut it short.
    const std::string longDir(3000, 'd'), longBase(5000, 'b');
    char *name = RecordReport_fileName(longDir.c_str(), longBase.c_str(), "summary.csv");
    EXPECT_EQ(std::string(name), longDir + "/" + longBase + "summary.csv");
    free(name);

    // The magnet name drops the folders, whether split by slashes or backslashes, and the
    // extension in either case. In "a.dat.bak" the cut comes before ".dat", not at the last dot,
    // and a name without an extension stays as it is.
    const struct {
        const char *path, *name;
    } magnets[] = {{"..\\Raw coil data\\QUOLT-PMQ_0501_0001_001.dat", "QUOLT-PMQ_0501_0001_001"},
                   {"/data/m7.DAT", "m7"},
                   {"plain", "plain"},
                   {"dir/a.dat.bak", "a"}};
    for (const auto &m : magnets) {
        char *magnet = RecordReport_magnetName(m.path);
        EXPECT_STREQ(magnet, m.name);
        free(magnet);
    }
}

TEST_F(ReportFiles, RecordsTableHasOneExactLinePerRecord)
{
    const std::string name = dir.file("records.csv");
    ASSERT_EQ(RecordReport_writeRecordsCsv(&rep, name.c_str()), 1);
    const std::vector<std::string> lines = splitLines(readFile(name));
    // The header and three records.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "record,offset_x_um,offset_y_um,roll_mrad,"
              "b1_20mm,a1_20mm,b2_20mm,a2_20mm,b3_20mm,a3_20mm,b4_20mm,a4_20mm,"
              "b1_10mm,a1_10mm,b2_10mm,a2_10mm,b3_10mm,a3_10mm,b4_10mm,a4_10mm");
    // Holds one record of four harmonics at the second radius; the loop below refills it for each
    // record.
    RotCoilData at10;
    RotCoilData_alloc(&at10, 1, 4);
    for (int r = 0; r < 3; r++) {
        const std::vector<std::string> f = splitFields(lines[r + 1]);
        // One record number, three centring values, and four b, a pairs at each of two radii: 1 +
        // 3 + 8 + 8 = 20.
        ASSERT_EQ(f.size(), 20u) << r;
        EXPECT_EQ(f[0], std::to_string(r + 1));
        // Every number reads back as exactly the double written.
        // The offset and roll: minus the centring's displacement and rotation.
        EXPECT_EQ(csvNumber(f[1]), -rep.dx[r] * 1e6);
        EXPECT_EQ(csvNumber(f[2]), -rep.dy[r] * 1e6);
        EXPECT_EQ(csvNumber(f[3]), -rep.angle[r] * 1e3);
        // Must run before the 10 mm comparisons, as it overwrites at10 with this record's units at
        // 0.01 m.
        RecordReport_recordUnits(&rep, r, &at10, 0.01);
        // Row n + 1 of u holds the normal values of the records first and then the skew ones, so
        // skew starts at index 3 in rep.rd but at 1 in the single-record at10. For n = 1 the
        // fields are 6 and 7 (b2, a2 at 20 mm) and 14 and 15 (the same at 10 mm).
        for (int n = 0; n < 4; n++) {
            EXPECT_EQ(csvNumber(f[4 + 2 * n]), rep.rd.u[n + 1][r]) << r << " " << n;
            EXPECT_EQ(csvNumber(f[5 + 2 * n]), rep.rd.u[n + 1][3 + r]) << r << " " << n;
            EXPECT_EQ(csvNumber(f[12 + 2 * n]), at10.u[n + 1][0]) << r << " " << n;
            EXPECT_EQ(csvNumber(f[13 + 2 * n]), at10.u[n + 1][1]) << r << " " << n;
        }
        // The main harmonic, normal, at 20 mm: 10000 to the rounding of the conversion.
        EXPECT_NEAR(csvNumber(f[6]), 10000.0, 1e-9);
    }
    RotCoilData_free(&at10);
}

TEST_F(ReportFiles, SummaryHoldsMeansAndSpreadsThenCentreAndRoll)
{
    const std::string name = dir.file("summary.csv");
    ASSERT_EQ(RecordReport_writeSummaryCsv(&rep, name.c_str()), 1);
    const std::vector<std::string> lines = splitLines(readFile(name));
    // Header, 16 harmonic rows (two radii, four harmonics, normal and skew), a blank line, a
    // second header and five quantities: 24 lines.
    ASSERT_EQ(lines.size(), 1u + 16 + 1 + 1 + 5);
    EXPECT_EQ(lines[0], "harmonic,mean,std");
    for (int second = 0; second < 2; second++)
        for (int n = 0; n < 4; n++)
            for (int kind = 0; kind < 2; kind++) {
                // Rows run by radius, then harmonic, then normal before skew. With second = 1, n =
                // 2 and kind = 1 the index is 1 + 8 + 4 + 1 = 14, the row a3_10mm.
                const std::vector<std::string> f = splitFields(lines[1 + 8 * second + 2 * n + kind]);
                ASSERT_EQ(f.size(), 3u);
                EXPECT_EQ(f[0], std::string(kind ? "a" : "b") + std::to_string(n + 1) +
                                    (second ? "_10mm" : "_20mm"));
                // Computed afresh and compared exactly, so the file must carry enough digits to
                // read back as the same double.
                const RotCoilStats st = RecordReport_stats(&rep, second, kind, n);
                EXPECT_EQ(csvNumber(f[1]), st.mean);
                EXPECT_EQ(csvNumber(f[2]), st.spread);
            }
    EXPECT_EQ(lines[17], "");
    EXPECT_EQ(lines[18], "quantity,mean,std");
    // Each row gives the source statistics, the factor to the printed unit and the sign. Offsets
    // and roll are minus the centring's displacement and rotation, hence -1. The field per metre
    // is the integrated one divided by the length 0.0574 given to the analysis.
    const struct {
        const char *label;
        RotCoilStats s;
        double scale, sign;
    } rows[] = {{"offset_x_um", rep.centreX, 1e6, -1},
                {"offset_y_um", rep.centreY, 1e6, -1},
                {"roll_mrad", rep.roll, 1e3, -1},
                {"main field (T/m)", rep.mainField, 1 / 0.0574, 1},
                {"integrated main field (T)", rep.mainField, 1, 1}};
    for (int i = 0; i < 5; i++) {
        const std::vector<std::string> f = splitFields(lines[19 + i]);
        ASSERT_EQ(f.size(), 3u);
        EXPECT_EQ(f[0], rows[i].label);
        // EXPECT_DOUBLE_EQ allows four units in the last place, since the product here may be
        // rounded in another order than the writer's. The sign applies to the mean alone; a spread
        // stays positive when the quantity is negated.
        EXPECT_DOUBLE_EQ(csvNumber(f[1]), rows[i].sign * rows[i].s.mean * rows[i].scale);
        EXPECT_DOUBLE_EQ(csvNumber(f[2]), rows[i].s.spread * rows[i].scale);
    }
    // The quadrupole reads 10000 in every record, to the rounding of the conversion, so
    // its spread is that rounding at most.
    EXPECT_NEAR(csvNumber(splitFields(lines[3])[1]), 10000.0, 1e-9);
    EXPECT_LT(csvNumber(splitFields(lines[3])[2]), 1e-9);
}

// The chart and page tests rely on checkXml, so it must be shown to reject bad input. It returns a
// message for a fault and an empty string for well-formed text. The bad samples include crossed
// tags, unquoted or repeated attributes, an undeclared entity, two roots, a bare ampersand and
// text without an element.
TEST(XmlChecker, FindsTheFaultsItIsThereFor)
{
    const char *bad[] = {"<a><b></a></b>", "<a x=1></a>",  "<a>&nbsp;</a>", "<a x=\"1\" x=\"2\"/>",
                         "<a>x < y</a>",   "<a></a><b/>",  "<a",            "<a x=\"<\"/>",
                         "<a>",            "<1a/>",        "text",          "<a x=\"a&b\"/>"};
    std::vector<XmlElement> elements;
    for (const char *t : bad)
        EXPECT_NE(checkXml(t, &elements), "") << t;
    // Drops whatever the rejected samples left behind, so that the count below is of the good
    // document.
    elements.clear();
    EXPECT_EQ(checkXml("<?xml version=\"1.0\"?>\n<a k='v'><!-- c --><b/>x &amp; &#177;</a>\n",
                       &elements),
              "");
    // Elements are listed in the order of their start tags, so the outer one is first although the
    // inner one closes earlier. The declaration and the comment add no element, and entities stay
    // undecoded in the text.
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].attributes["k"], "v");
    EXPECT_EQ(elements[0].text, "x &amp; &#177;");
}

// A chart bar as drawn. SVG's y grows downwards, so y is the top edge and y + height the bottom.
struct Bar {
    std::string series;
    double y, height;
};

// Picks out the rectangles whose class starts with "bar " and keeps them in document order, which
// lets the scale test find a harmonic by its index.
std::vector<Bar> barsOf(const std::vector<XmlElement> &elements)
{
    std::vector<Bar> bars;
    for (const XmlElement &e : elements) {
        auto c = e.attributes.find("class");
        if (e.name != "rect" || c == e.attributes.end() || c->second.rfind("bar ", 0) != 0)
            continue;
        // Skips the four characters of the prefix, so "bar normal" gives the series "normal".
        bars.push_back({c->second.substr(4), csvNumber(e.attributes.at("y")),
                        csvNumber(e.attributes.at("height"))});
    }
    return bars;
}

TEST_F(ReportFiles, ChartIsWellFormedWithOneBarPerHarmonicAndSeries)
{
    const std::string name = dir.file("harmonics.svg");
    ASSERT_EQ(RecordReport_writeChartFile(&rep, name.c_str()), 1);
    const std::string svg = readFile(name);
    std::vector<XmlElement> elements;
    ASSERT_EQ(checkXml(svg, &elements), "");
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements[0].name, "svg");
    EXPECT_EQ(elements[0].attributes["xmlns"], "http://www.w3.org/2000/svg");

    // Four terms, the quadrupole left out: three bars in each series, three error bars.
    int normal = 0, skew = 0, errorbars = 0;
    // A bar of an unknown series is added to errorbars, where it upsets the expected count of 6
    // instead of passing unnoticed.
    for (const Bar &b : barsOf(elements))
        (b.series == "normal" ? normal : b.series == "skew" ? skew : errorbars) += 1;
    for (const XmlElement &e : elements)
        if (e.name == "path" && e.attributes.count("class") &&
            e.attributes.at("class").rfind("errorbar ", 0) == 0)
            errorbars++;
    EXPECT_EQ(normal, 3);
    EXPECT_EQ(skew, 3);
    EXPECT_EQ(errorbars, 6);
    std::vector<std::string> labels, axisLabels;
    for (const XmlElement &e : elements)
        if (e.name == "text" && e.attributes.count("class")) {
            if (e.attributes.at("class") == "harmonic")
                labels.push_back(e.text);
            if (e.attributes.at("class") == "axis-label")
                axisLabels.push_back(e.text);
        }
    // The labels come in document order; the gap between b1 and b3 is the main harmonic, which is
    // not drawn.
    EXPECT_EQ(labels, (std::vector<std::string>{"b1, a1", "b3, a3", "b4, a4"}));
    ASSERT_EQ(axisLabels.size(), 2u);
    EXPECT_EQ(axisLabels[0], "Mean units at R = 20 mm (symmetric log scale)");
    EXPECT_EQ(axisLabels[1], "Harmonic");

    // Inline in the page: the same element without the declaration and namespace.
    const std::string inlined = text(RecordReport_writeChart, &rep, 0);
    // rfind from position 0 can match only at the very start, so this also rules out an XML
    // declaration in front.
    EXPECT_EQ(inlined.rfind("<svg class=", 0), 0u);
    // Rules out the namespace address too, which the page test would otherwise find as "http:".
    EXPECT_EQ(inlined.find("http"), std::string::npos);
}

// A 48.7-unit sextupole and a 0.0137-unit 30-pole must both be readable: on the chart's
// scale the small bar is several pixels high and the large one stays inside the plot.
TEST(ReportChart, FiftyAndOneHundredthUnitTermsAreBothReadable)
{
    ScratchDir dir;
    Magnet magnet(5, 1e-6);
    const std::string path = dir.file("m.dat");
    ASSERT_TRUE(magnet.write(path));
    RecordReport rep;
    testing::internal::CaptureStdout();
    ASSERT_EQ(RecordReport_analyse(&rep, path.c_str(), magnet.m.nominal, 0, 0, 0.01, 1), 1);
    testing::internal::GetCapturedStdout();
    std::vector<XmlElement> elements;
    ASSERT_EQ(checkXml(text(RecordReport_writeChart, &rep, 1), &elements), "");
    const std::vector<Bar> bars = barsOf(elements);
    ASSERT_EQ(bars.size(), 28u); // 14 harmonics shown, two series
    // Bars come per harmonic, normal then skew, the quadrupole skipped: the sextupole
    // (n = 2) is pair 1, the 30-pole (n = 14) pair 13.
    const Bar &sextupole = bars[2], &pole30 = bars[26];
    // Pair p takes bars 2p and 2p + 1, so pair 1 starts at bars[2] and pair 13 at bars[26], each
    // with its normal bar.
    EXPECT_EQ(sextupole.series, "normal");
    EXPECT_EQ(pole30.series, "normal");
    EXPECT_GE(pole30.height, 5.0);
    // On a linear scale the heights would stand as 48.7 / 0.0137, about 3555 to 1.
    EXPECT_LT(sextupole.height / pole30.height, 15.0); // 9.8 here; 3555 on a linear scale
    const double svgHeight = csvNumber(elements[0].attributes["height"]);
    for (const Bar &b : bars) {
        EXPECT_GE(b.y, 0.0);
        EXPECT_LE(b.y + b.height, svgHeight);
    }
    // The 30-pole's bar rises above the zero line (positive), the octupole's falls below.
    const Bar &octupole = bars[4];
    // A positive bar ends at the zero line and a negative one starts there, so the first one's
    // bottom edge must meet the second one's top edge. The 0.02 leaves room for rounded
    // coordinates.
    EXPECT_NEAR(pole30.y + pole30.height, octupole.y, 0.02);
    RecordReport_free(&rep);
}

TEST_F(ReportFiles, PageIsSelfContainedAndNamesTheMagnet)
{
    const std::string name = dir.file("report.html");
    ASSERT_EQ(RecordReport_writeHtml(&rep, name.c_str()), 1);
    const std::string html = readFile(name);
    std::vector<XmlElement> elements;
    EXPECT_EQ(checkXml(html, &elements), ""); // written as well-formed XHTML as well
    // Any of these strings could make a browser load something or point outside the page. The bare
    // "//" also catches addresses without a scheme.
    for (const char *outside : {"http:", "https:", "//", "src=", "href=", "<script", "<link",
                                "<img", "@import", "url("})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    EXPECT_NE(html.find("<title>Repeatability report: QUOLT-PMQ_0501_0001_001</title>"),
              std::string::npos);
    EXPECT_NE(html.find("<h1>QUOLT-PMQ_0501_0001_001</h1>"), std::string::npos);
    EXPECT_NE(html.find("<svg class=\"harmonics-chart\""), std::string::npos);
    EXPECT_NE(html.find("<th>Measured reference radius</th><td>20 mm</td>"), std::string::npos);
    EXPECT_NE(html.find("<th>Second reference radius</th><td>10 mm</td>"), std::string::npos);
    EXPECT_NE(html.find("<th>Records</th><td>3</td>"), std::string::npos);
    EXPECT_EQ(html.find("Only one record"), std::string::npos);
    // The centre and roll with their spread, in micrometres and milliradians.
    char centre[96];
    // Built with the page's own precision from the statistics; as in the summary table, the mean
    // changes sign and the spread does not.
    snprintf(centre, sizeof centre, "<th>Offset x (offset_x_um)</th><td>%.3f &#177; %.3f &#181;m",
             -rep.centreX.mean * 1e6, rep.centreX.spread * 1e6);
    EXPECT_NE(html.find(centre), std::string::npos) << centre;
    snprintf(centre, sizeof centre, "<th>Roll (roll_mrad)</th><td>%.4f &#177; %.4f mrad",
             -rep.roll.mean * 1e3, rep.roll.spread * 1e3);
    EXPECT_NE(html.find(centre), std::string::npos) << centre;
    // One table row per harmonic, the main one marked.
    int rows = 0;
    for (const XmlElement &e : elements)
        if (e.name == "tr" && e.attributes.count("class") && e.attributes.at("class") == "main")
            rows++;
    EXPECT_EQ(rows, 1);
}

TEST(ReportPage, EscapesTheNameAndSaysWhenThereIsOneRecord)
{
    ScratchDir dir;
    RawLayout layout;
    // Normal and skew must lose a row together; one record is left.
    layout.normal.pop_back();
    layout.skew.pop_back();
    // The file name carries the five characters that XML treats specially, and it reaches the page
    // through the magnet's name.
    const std::string path = dir.file("a&b<c>'q\".dat");
    writeFile(path, rawText(layout));
    RecordReport rep;
    testing::internal::CaptureStdout();
    ASSERT_EQ(RecordReport_analyse(&rep, path.c_str(), 1.0, 0, 0, 0.01, 1), 1);
    testing::internal::GetCapturedStdout();
    const std::string name = dir.file("page.html");
    ASSERT_EQ(RecordReport_writeHtml(&rep, name.c_str()), 1);
    const std::string html = readFile(name);
    std::vector<XmlElement> elements;
    EXPECT_EQ(checkXml(html, &elements), "");
    EXPECT_NE(html.find("<h1>a&amp;b&lt;c&gt;&#39;q&quot;</h1>"), std::string::npos);
    EXPECT_NE(html.find("Only one record: the spread of a single measurement cannot be "
                        "estimated and is reported as 0."),
              std::string::npos);
    // With a single record the spread is printed as plain zero, not as the result of a division by
    // zero.
    EXPECT_NE(html.find(" &#177; 0.000 &#181;m</td>"), std::string::npos);
    EXPECT_NE(html.find(" &#177; 0.0000 mrad</td>"), std::string::npos);
    RecordReport_free(&rep);
}

// Checks the four files, their order and the console line for each, then a folder that does not
// exist. The base of the names is the raw file's name with its ".dat" kept.
TEST_F(ReportFiles, WriteAllNamesFilesLikeRotcoilAndReportsAFolderItCannotWrite)
{
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecordReport_writeAll(&rep, out.c_str()), 1);
    const std::string console = testing::internal::GetCapturedStdout();
    const char *suffixes[] = {"records.csv", "summary.csv", "harmonics.svg", "report.html"};
    std::string expected;
    for (const char *suffix : suffixes) {
        const std::string file = out + "/QUOLT-PMQ_0501_0001_001.dat" + suffix;
        EXPECT_FALSE(readFile(file).empty()) << file;
        expected += "Wrote '" + file + "'\n";
    }
    EXPECT_EQ(console, expected);

    // For the rest of this test, error messages go to recordingHook, which gathers them in
    // hookMessages.
    HookGuard guard(recordingHook);
    const std::string missing = dir.file("no/such/folder");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecordReport_writeAll(&rep, missing.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // One message, about the first file, shows that the job stops at the first failure instead of
    // trying the other three.
    ASSERT_EQ(hookMessages.size(), 1u);
    EXPECT_EQ(hookMessages[0],
              "Cannot create output file '" + missing +
                  "/QUOLT-PMQ_0501_0001_001.datrecords.csv': No such file or directory");
}

} // namespace
