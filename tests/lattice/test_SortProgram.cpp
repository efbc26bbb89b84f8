// rotcoil-sort as a user runs it: its command line, inputs that cannot be read or used
// (a FIFO among them, refused at once), a full disk and a folder that may not be written,
// each with its message and exit status and no file left behind; the same seed writing the
// same files, and --assign reproducing a sorted assignment's figures and files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "LatticeTestTools.h"

using namespace latticetest;
using namespace rawfix;
using namespace reporttest;

namespace {

const char *const outputs[] = {"sort.csv", "errors.madx", "errors.json", "sort-optics.csv",
                               "sort.html"};

// The files of a folder but the child's console captures.
std::set<std::string> filesIn(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d && (e = readdir(d));)
        if (e->d_name[0] != '.')
            names.insert(e->d_name);
    if (d)
        closedir(d);
    return names;
}

// A scratch folder holding ring.tfs (6 cells, 12 slots) and series.csv (12 magnets + 2).
class SortProgram : public testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override
    {
        writeFile(dir.file("ring.tfs"), Fodo().tfs());
        std::vector<Unit> units = twelveUnits();
        units.push_back({"SPARE_A", 1.3e-3, 3.0, 4.0, 0.1});
        units.push_back({"SPARE_B", -0.7e-3, -8.0, 2.0, -0.2});
        writeFile(dir.file("series.csv"), seriesCsv(units));
    }
    RunResult sort(std::vector<std::string> args, const Limits &limits = Limits())
    {
        args.insert(args.begin(), sortProgram);
        return runProgram(args, dir.path(), 60, {}, limits);
    }
    std::vector<std::string> inputs() const
    {
        return {"--twiss", "ring.tfs", "--slots", "^Q", "series.csv"};
    }
};

TEST_F(SortProgram, HelpVersionAndBadCommandLines)
{
    RunResult r = sort({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--weights"), std::string::npos);
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"series.csv"}, "--twiss is required"},
        {{"--twiss", "ring.tfs", "--slots", "^Q", "series.csv", "--weights", "beat=-1"},
         "--weights: 'beat=-1' is not beat=W or orbit=W with a finite W >= 0"},
        {{"--twiss", "ring.tfs", "--slots", "^Q", "series.csv", "--weights", "speed=1"},
         "--weights: 'speed=1' is not"},
        {{"--twiss", "ring.tfs", "--slots", "^Q", "series.csv", "--weights", "beat=0,orbit=0"},
         "--weights: both weights are 0"},
        {{"--twiss", "ring.tfs", "--slots", "^Q", "series.csv", "--radius", "0"}, "--radius"},
        {{"--twiss", "ring.tfs", "--slots", "(", "series.csv"}, "Error: --slots '(': "},
        {{"--twiss", "ring.tfs", "--slots", "^X", "series.csv"},
         "Error: --slots '^X' matches no QUADRUPOLE of 'ring.tfs'"},
    };
    for (const auto &c : cases) {
        r = sort(c.args);
        EXPECT_EQ(r.status, 2) << c.message << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"ring.tfs", "series.csv"}));
    }
}

TEST_F(SortProgram, InputsThatCannotBeReadOrUsedEndWithTheirMessageAndNoFile)
{
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    writeFile(dir.file("bad.tfs"), replaced(Fodo().tfs(), "%le %le %le\n", "%le %le %s\n"));
    std::vector<Unit> few = twelveUnits();
    few.resize(5);
    writeFile(dir.file("few.csv"), seriesCsv(few));
    writeFile(dir.file("unknown.csv"), "slot,magnet\nQF.9,PMQ_01\n");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{"--twiss", "none.tfs", "--slots", "^Q", "series.csv"},
         1,
         "Error: Cannot open twiss table 'none.tfs': No such file or directory"},
        {{"--twiss", "pipe", "--slots", "^Q", "series.csv"},
         1,
         "Error: Cannot open twiss table 'pipe': not a regular file"},
        {{"--twiss", "bad.tfs", "--slots", "^Q", "series.csv"},
         2,
         "Error: bad.tfs:5: the column K1L has a string type"},
        {{"--twiss", "ring.tfs", "--slots", "^Q", "pipe"},
         1,
         "Error: Cannot open series table 'pipe': not a regular file"},
        {{"--twiss", "ring.tfs", "--slots", "^Q", "few.csv"},
         1,
         "Error: 5 magnets from 'few.csv' for 12 slots: every slot needs one"},
        {{"--twiss", "ring.tfs", "--slots", "^Q", "--assign", "unknown.csv", "series.csv"},
         1,
         "Error: unknown.csv:2: 'QF.9' is not one of the 12 slots"},
    };
    for (const auto &c : cases) {
        const RunResult r = sort(c.args);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.err, std::string(c.message) + "\n");
        for (const char *name : outputs)
            EXPECT_EQ(access(dir.file(name).c_str(), F_OK), -1) << name;
    }
}

TEST_F(SortProgram, AnAssignmentMustGiveEverySlotOneMagnetOfTheSeries)
{
    ASSERT_EQ(sort(inputs()).status, 0);
    // The result's own table (the names need no quotes): lines of fields.
    std::vector<std::vector<std::string>> lines;
    const std::string table = readFile(dir.file("sort.csv"));
    for (size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.emplace_back();
        const std::string line = table.substr(at, end - at);
        for (size_t p = 0, q; p <= line.size(); p = q + 1) {
            q = line.find(',', p);
            q = q == std::string::npos ? line.size() : q;
            lines.back().push_back(line.substr(p, q - p));
        }
    }
    ASSERT_EQ(lines.size(), 13u);
    auto text = [&](size_t drop, int changeLine, const std::string &magnet) {
        std::string out;
        for (size_t k = 0; k < lines.size(); k++) {
            if (k == drop)
                continue;
            std::vector<std::string> fields = lines[k];
            if (static_cast<int>(k) == changeLine)
                fields[2] = magnet;
            for (size_t f = 0; f < fields.size(); f++)
                out += (f ? "," : "") + fields[f];
            out += "\n";
        }
        return out;
    };
    const std::string first = lines[1][2];
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {text(12, -1, ""), "cut.csv:12: no magnet for the slot QD.6"},
        {text(99, 12, first), "cut.csv:13: the magnet " + first + " is also on line 2"},
        {text(99, 1, "PMQ_77"),
         "cut.csv:2: 'PMQ_77' is not one of the 14 magnets taken from 'series.csv'"},
        {"slot\nQF.1\n", "cut.csv:1: no column magnet"},
    };
    for (const auto &c : cases) {
        writeFile(dir.file("cut.csv"), c.text);
        const RunResult r =
            sort({"--twiss", "ring.tfs", "--slots", "^Q", "--assign", "cut.csv", "series.csv"});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    }
}

TEST_F(SortProgram, AFullDiskOrAFolderThatMayNotBeWrittenKeepsTheEarlierFiles)
{
    const RunResult first = sort(inputs());
    ASSERT_EQ(first.status, 0) << first.err;
    for (const char *name : outputs)
        EXPECT_NE(first.out.find(std::string("Wrote '") + name + "'"), std::string::npos) << name;
    std::vector<std::string> before;
    for (const char *name : outputs)
        before.push_back(readFile(dir.file(name)));
    // A file-size limit below the page: the write fails part way, nothing is replaced.
    Limits small;
    small.fileSize = 4000;
    std::vector<std::string> args = inputs();
    args.insert(args.end(), {"--weights", "beat=1,orbit=3"});
    RunResult r = sort(args, small);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Cannot write output file '"), std::string::npos) << r.err;
    // A folder of mode 0555 for a user who may not pass over it.
    chmod(dir.path().c_str(), 0555);
    Limits locked;
    locked.unprivileged = true;
    r = sort(args, locked);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Cannot create output file 'sort.csv'"), std::string::npos)
        << r.err;
    for (size_t k = 0; k < before.size(); k++)
        EXPECT_EQ(readFile(dir.file(outputs[k])), before[k]) << outputs[k];
    EXPECT_EQ(filesIn(dir.path()).size(), 2u + 5u); // no temporary file left
}

TEST_F(SortProgram, TheSameSeedWritesTheSameFilesAndAnAssignmentReproducesItsFigures)
{
    ASSERT_EQ(sort(inputs()).status, 0);
    std::vector<std::string> first;
    for (const char *name : outputs)
        first.push_back(readFile(dir.file(name)));
    const RunResult again = sort(inputs());
    ASSERT_EQ(again.status, 0);
    for (size_t k = 0; k < first.size(); k++)
        EXPECT_EQ(readFile(dir.file(outputs[k])), first[k]) << outputs[k];
    // Another seed: another annealing, compared with other random assignments.
    std::vector<std::string> seeded = inputs();
    seeded.insert(seeded.end(), {"--seed", "99"});
    ASSERT_EQ(sort(seeded).status, 0);
    EXPECT_NE(readFile(dir.file("errors.json")), first[2]);

    // The first result given back: the same slots, magnets and errors, and its figures.
    writeFile(dir.file("given.csv"), first[0]);
    std::vector<std::string> assign = inputs();
    assign.insert(assign.end(), {"--assign", "given.csv"});
    const RunResult given = sort(assign);
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(readFile(dir.file("sort.csv")), first[0]);
    EXPECT_EQ(readFile(dir.file("sort-optics.csv")), first[3]);
    const std::string madx = readFile(dir.file("errors.madx"));
    EXPECT_EQ(madx.substr(madx.find("\n\n")), first[1].substr(first[1].find("\n\n")));
    // The console's row of the sorted result is the given one's now.
    auto figures = [](const std::string &out, const std::string &label) {
        std::vector<double> v(5);
        const size_t at = out.find(label);
        EXPECT_NE(at, std::string::npos) << label;
        if (at != std::string::npos)
            sscanf(out.c_str() + at + label.size(), "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2],
                   &v[3], &v[4]);
        return v;
    };
    EXPECT_EQ(figures(again.out, "sorted (seed 1)"), figures(given.out, "given (not sorted)"));
}

} // namespace
