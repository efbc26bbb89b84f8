// What rotcoil-shim reads: the geometry file (its slots as laid out, and every bad file with
// its message and exit 2), the shim sheets of --applied, and the files it refuses to wait for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "ShimTestTools.h"
#include "shim/Shim.h"

using namespace shimtest;

namespace {

// Runs the shim program and the magnet generator as child processes in a scratch directory and
// holds their exit status and stderr against tables of cases; only the slot layout is checked
// in-process, through ShimGeometry_read. googletest builds a new fixture for each test, so SetUp
// first generates a measurement there as m.dat. A case then derives a broken input from a good one
// by replacing one piece of text, writes it beside m.dat and runs a program on it. Because the
// programs are given relative names such as g.toml, the expected messages can spell out file name
// and line without the scratch path.
class ShimFiles : public testing::Test {
protected:
    ScratchDir dir;
    // A fatal failure here keeps googletest from running the test body, so no case is judged
    // against a magnet that was never generated.
    void SetUp() override
    {
        // magnetArgs holds the program and its options only; the output name has to be added as
        // the last argument.
        std::vector<std::string> args = magnetArgs();
        args.push_back("m.dat");
        ASSERT_EQ(runProgram(args, dir.path()).status, 0);
    }
    // rotcoil-shim on the magnet with the geometry text (and more arguments).
    RunResult shim(const std::string &geometry, std::vector<std::string> more = {}) const
    {
        // Each call overwrites g.toml, so a loop over cases never sees the geometry of the case
        // before.
        writeFile(dir.file("g.toml"), geometry);
        // The 0.1 given to -l is the --nominal-length the magnet was generated with in magnetArgs.
        std::vector<std::string> args = {shimProgram, "--geometry", "g.toml", "-l", "0.1"};
        args.insert(args.end(), more.begin(), more.end());
        // The input goes last, after the options in `more`, so that an option there can still be
        // followed by its own value.
        args.push_back("m.dat");
        return runProgram(args, dir.path());
    }
};

// The test geometry with one line replaced (or, with an empty `from`, one more line at the end
// of its top table).
std::string edited(const std::string &from, const std::string &to)
{
    if (from.empty())
        return geometryToml(to + "\n");
    std::string text = geometryToml();
    // Only the first match is replaced. `radius_mm = 14.0` therefore has to be given with its
    // value if it is to name one line, as bore_radius_mm contains the same key text.
    const size_t at = text.find(from);
    // Text that is not found gives an empty string, which the case loop asserts against; otherwise
    // a change in geometryToml could leave a case running on something other than its intended
    // edit.
    return at == std::string::npos ? "" : text.replace(at, from.size(), to);
}

TEST_F(ShimFiles, TheGeometryLaysOutItsSlots)
{
    // Eight slots stand 45 degrees apart from the first angle: index 2 is at 11.25 + 90 = 101.25
    // degrees and index 7 at 11.25 + 315 = 326.25.
    const std::string text = "radius_mm = 14.0\nslots = 8\nfirst_angle_deg = 11.25\n"
                             "wire_area_mm2 = 0.785\nmax_length_mm = 57\nstep_mm = 0.5\n"
                             "[material]\nmodel = \"linear\"\nmu_r = 800\n";
    writeFile(dir.file("g.toml"), text);
    ShimGeometry g;
    ASSERT_TRUE(ShimGeometry_read(&g, dir.file("g.toml").c_str()));
    ASSERT_EQ(g.nslots, 8);
    EXPECT_NEAR(g.xMm[2], 14 * cos((11.25 + 90) * M_PI / 180), 1e-12);
    EXPECT_NEAR(g.yMm[2], 14 * sin((11.25 + 90) * M_PI / 180), 1e-12);
    EXPECT_NEAR(ShimGeometry_angleDeg(&g, 7), 326.25, 1e-12);
    EXPECT_EQ(g.material, SHIM_LINEAR);
    EXPECT_EQ(g.muR, 800);
    EXPECT_EQ(g.scale, 1.0);       // the default
    EXPECT_EQ(g.ntargets, -1);     // "all" when [target] is not given
    EXPECT_EQ(g.boreRadiusMm, 0);  // not given: not drawn
    // The same struct is read into again below, so what the first read left in it is released
    // first.
    ShimGeometry_free(&g);

    // The other way to give the slots: a list of points, which need not lie on one circle (here
    // 14, 14.5 and about 14.001 mm from the axis). They keep the order of the file.
    writeFile(dir.file("g.toml"), "positions_mm = [[14, 0], [0, 14.5], [-9.9, -9.9]]\n"
                                  "wire_area_mm2 = 0.785\nmax_length_mm = 57\nstep_mm = 0.5\n"
                                  "[material]\nmodel = \"saturated\"\nmu0_ms_t = 2.1\n"
                                  "[target]\nharmonics = [\"a3\", \"b6\"]\n");
    ASSERT_TRUE(ShimGeometry_read(&g, dir.file("g.toml").c_str()));
    ASSERT_EQ(g.nslots, 3);
    EXPECT_EQ(g.yMm[1], 14.5);
    EXPECT_EQ(g.xMm[2], -9.9);
    ASSERT_EQ(g.ntargets, 2);
    EXPECT_EQ(g.targets[0].skew, 1);
    EXPECT_EQ(g.targets[0].n, 3);
    EXPECT_EQ(g.targets[1].n, 6);
    // Part k = skew * nharm + i: a3 is 15 + 2 of 15 terms; b1, the main b2 and a2 never are.
    EXPECT_TRUE(ShimGeometry_targets(&g, 17, 15, 1));
    // Index 5 is 0 * 15 + 5, the normal part with n = 6, so b6 is a target. Index 2 below is b3,
    // which the file does not list.
    EXPECT_TRUE(ShimGeometry_targets(&g, 5, 15, 1));
    EXPECT_FALSE(ShimGeometry_targets(&g, 2, 15, 1));
    ShimGeometry_free(&g);
}

TEST_F(ShimFiles, EachBadGeometryHasItsMessageAndExit2)
{
    // Lines of the test geometry: 1 radius_mm, 2 slots, 3 first_angle_deg, 4 wire_area_mm2,
    // 5 max_length_mm, 6 step_mm, 7 bore_radius_mm, 8 scale, 9 [material], 10 model,
    // 11 mu0_ms_t, 12 [target], 13 harmonics.
    const struct {
        std::string from, to, message;
    } cases[] = {
        {"", "colour = 3", "g.toml:9: colour: unknown key"},
        {"step_mm = 0.5", "step_mm = = 0.5", "g.toml:6: "},
        {"wire_area_mm2 = 0.785\n", "", "g.toml:1: wire_area_mm2: missing"},
        {"max_length_mm = 57.0", "max_length_mm = -5",
         "g.toml:5: max_length_mm: must be a finite number above 0, not -5"},
        {"max_length_mm = 57.0", "max_length_mm = nan",
         "g.toml:5: max_length_mm: must be a finite"},
        {"max_length_mm = 57.0", "max_length_mm = \"57\"",
         "g.toml:5: max_length_mm: expected a number"},
        {"step_mm = 0.5", "step_mm = 60", "g.toml:6: step_mm: longer than max_length_mm"},
        {"scale = 1\n", "scale = 0\n", "g.toml:8: scale: must be a finite number above 0, not 0"},
        {"slots = 16", "slots = 0", "g.toml:2: slots: expected a whole number from 1 to 1000"},
        {"slots = 16", "slots = 16.5", "g.toml:2: slots: expected a whole number from 1 to 1000"},
        {"slots = 16", "", "g.toml:1: slots: missing: give radius_mm and slots, or positions_mm"},
        {"", "positions_mm = [[14, 0]]",
         "g.toml:1: radius_mm: give either radius_mm and slots or positions_mm, not both"},
        {"bore_radius_mm = 15.5", "bore_radius_mm = 14.2",
         "g.toml:7: bore_radius_mm: the wire in slot 1 reaches 14.4999 mm from the axis"},
        {"[material]", "material = 3\n[other]", "g.toml:9: material: expected a table"},
        {"model = \"saturated\"", "model = \"ferrite\"",
         "g.toml:10: material.model: expected \"saturated\" or \"linear\""},
        {"mu0_ms_t = 2.0", "mu0_ms_t = 2.0\nmu_r = 900",
         "g.toml:12: material.mu_r: not a constant of model = \"saturated\""},
        {"model = \"saturated\"\nmu0_ms_t = 2.0", "model = \"linear\"",
         "g.toml:9: material.mu_r: missing"},
        {"model = \"saturated\"\nmu0_ms_t = 2.0", "model = \"linear\"\nmu_r = 0.9",
         "g.toml:11: material.mu_r: must be a finite number above 1, not 0.9"},
        {"[\"b3\", \"a3\", \"b4\", \"a4\"]", "[\"b3\", \"c3\"]",
         "g.toml:13: target.harmonics: not a harmonic name (b<n> or a<n>, n from 1)"},
        {"[\"b3\", \"a3\", \"b4\", \"a4\"]", "[\"b3\", \"a3\", \"b3\"]",
         "g.toml:13: target.harmonics: b3 is named twice"},
        {"[\"b3\", \"a3\", \"b4\", \"a4\"]", "\"some\"",
         "g.toml:13: target.harmonics: expected \"all\" or a list of harmonic names"},
        {"[\"b3\", \"a3\", \"b4\", \"a4\"]", "[]", "g.toml:13: target.harmonics: expected \"all\""},
        // Known only once the magnet is analysed: its terms, its main harmonic, its coil.
        {"[\"b3\", \"a3\", \"b4\", \"a4\"]", "[\"b3\", \"b2\"]",
         "g.toml:13: target.harmonics: b2: the main harmonic is what the units are of"},
        {"[\"b3\", \"a3\", \"b4\", \"a4\"]", "[\"a2\"]",
         "g.toml:13: target.harmonics: a2: alignment sets the main harmonic's skew part"},
        {"[\"b3\", \"a3\", \"b4\", \"a4\"]", "[\"a1\"]",
         "g.toml:13: target.harmonics: a1: centring sets the dipole"},
        {"[\"b3\", \"a3\", \"b4\", \"a4\"]", "[\"b16\"]",
         "g.toml:13: target.harmonics: b16: beyond the 15 harmonic terms measured"},
        {"radius_mm = 14.0", "radius_mm = 9.5",
         "g.toml:1: radius_mm: slot 1 is 9.5 mm from the axis, within the 10 mm of the "
         "measurement"},
    };
    for (const auto &c : cases) {
        const std::string text = edited(c.from, c.to);
        // This ends the whole test rather than one case: a piece of text that no longer matches
        // the geometry means that the table itself is out of date.
        ASSERT_FALSE(text.empty()) << c.from;
        const RunResult r = shim(text);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
        // rfind with position 0 can match only at the start, so this is a prefix test: nothing may
        // be printed ahead of the error.
        EXPECT_EQ(r.err.rfind("Error: " + c.message, 0), 0u) << r.err;
        // The first newline must also be the last character.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err; // one line
        EXPECT_EQ(r.out, "");
    }
    // Too many wires for the circle: 200 slots of 1 mm wire on 88 mm.
    RunResult r = shim(edited("slots = 16", "slots = 200"));
    // Neighbouring slots are 2 * 14 * sin(180/200 degrees) = 0.4398 mm apart, less than the wire's
    // diameter of about 1 mm.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("g.toml:2: slots: the wires of slots 1 and 2 overlap: 0.4398"),
              std::string::npos) << r.err;
    // A quadrupole of two terms leaves nothing to correct.
    ASSERT_EQ(runProgram({benchgenProgram, "--harmonics", "2", "--radius-mm", "10", "q.dat"},
                         dir.path()).status, 0);
    // With two terms there are only b1, a1, b2 and a2, and the cases above show each kind refused
    // as a target: centring sets the dipole, the units are of b2, and alignment sets a2. So "all"
    // comes to an empty list, which is an error and not a run without targets.
    writeFile(dir.file("all.toml"), edited("[\"b3\", \"a3\", \"b4\", \"a4\"]", "\"all\""));
    r = runProgram({shimProgram, "--geometry", "all.toml", "q.dat"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("all.toml:13: target.harmonics: the pipeline sets every one of the 2 "
                         "harmonic terms measured"), std::string::npos) << r.err;
    // No geometry at all, and one that is a FIFO nobody writes: refused at once.
    ASSERT_EQ(mkfifo(dir.file("fifo.toml").c_str(), 0600), 0);
    // A file that is absent, a FIFO and a directory must give the same message. An ordinary
    // blocking open of a FIFO for reading waits until a writer appears, so the program has to turn
    // it down without waiting.
    for (const char *path : {"missing.toml", "fifo.toml", "."}) {
        r = runProgram({shimProgram, "--geometry", path, "m.dat"}, dir.path(), 10);
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_NE(r.err.find(std::string("Cannot open geometry file '") + path + "'"),
                  std::string::npos) << r.err;
    }
}

TEST_F(ShimFiles, EachBadSheetHasItsMessageAndExit2)
{
    writeFile(dir.file("g.toml"), geometryToml());
    ASSERT_EQ(runProgram({shimProgram, "--geometry", "g.toml", "-l", "0.1", "m.dat"}, dir.path())
                  .status, 0);
    // The cases start from a sheet the program wrote itself for this geometry, so everything
    // outside the replaced text agrees with the slots and only the edit can cause the error.
    const std::string good = readFile(dir.file("mshims.csv"));
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string text = good;
        const size_t at = text.find(from);
        return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
    };
    const size_t line4 = good.find("\n4,");
    // The row without its newline, so that a replacement leaves the rows after it on their lines.
    const std::string slot4 = good.substr(line4 + 1, good.find('\n', line4 + 1) - line4 - 1);
    const struct {
        std::string text, message;
    } cases[] = {
        {replaced("slot,", "Slot,"),
         "s.csv:1: header: expected slot,angle_deg,x_mm,y_mm,length_mm"},
        {good.substr(0, line4 + 1), "s.csv:4: slot: 3 slots, the geometry has 16"},
        {replaced(slot4, "4,67.5,5.357568053,12.93431346"),
         "s.csv:5: fields: expected 5"},
        {replaced(slot4, "4,67.5,5.357568053,12.93431346,58"),
         "s.csv:5: length_mm: 58 is not from 0 to max_length_mm = 57"},
        {replaced(slot4, "4,67.5,5.357568053,12.93431346,-1"),
         "s.csv:5: length_mm: -1 is not from 0 to max_length_mm = 57"},
        {replaced(slot4, "4,67.5,5.36,12.93431346,3"),
         "s.csv:5: x_mm: 5.3600000000000003 is not where the geometry puts slot 4"},
        {replaced(slot4, "5,67.5,5.357568053,12.93431346,3"), "s.csv:5: slot: expected slot 4"},
        {replaced(slot4, "4,67.5,5.357568053,12.93431346,three"),
         "s.csv:5: length_mm: not a number"},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(c.text.empty()) << c.message;
        writeFile(dir.file("s.csv"), c.text);
        const RunResult r = runProgram({shimProgram, "--geometry", "g.toml", "-l", "0.1",
                                        "--applied", "s.csv", "m.dat"}, dir.path());
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err.rfind("Error: " + c.message, 0), 0u) << r.err;
    }
    // Hand-made positions a micrometre's worth off, and blank lines at the end, are the
    // geometry's slots all the same.
    writeFile(dir.file("s.csv"), replaced(slot4, "4,67.5,5.3576,12.9343,3") + "\n\n");
    // Rounded to four decimals, x is off by about 0.00003 mm and is accepted, while the 5.36 above
    // is off by 0.0024 mm and is refused. The match with the geometry thus has a tolerance between
    // the two.
    EXPECT_EQ(runProgram({shimProgram, "--geometry", "g.toml", "-l", "0.1", "--applied", "s.csv",
                          "m.dat"}, dir.path()).status, 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.csv").c_str(), 0600), 0);
    const RunResult r = runProgram({shimProgram, "--geometry", "g.toml", "--applied", "fifo.csv",
                                    "m.dat"}, dir.path(), 10);
    // Both the geometry and the sheet are inputs of the correction, so a sheet that cannot be
    // opened ends with 2, as a missing geometry does.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Cannot open shim sheet 'fifo.csv'"), std::string::npos) << r.err;
}

TEST_F(ShimFiles, TheCommandLineIsChecked)
{
    writeFile(dir.file("g.toml"), geometryToml());
    const struct {
        std::vector<std::string> args;
        // Status 2 covers the command line, the geometry and the tolerance file; a raw measurement
        // that cannot be opened gives 1.
        int status;
        std::string message;
    } cases[] = {
        {{"--geometry", "g.toml"}, 2, "give either INPUT or --fit-scale"},
        {{"--geometry", "g.toml", "--fit-scale", "m.dat", "m.dat", "m.dat"}, 2, "At Most 2"},
        {{"--geometry", "g.toml", "--fit-scale", "m.dat", "m.dat"}, 2, "needs --applied"},
        {{"m.dat"}, 2, "--geometry is required"},
        {{"--geometry", "g.toml", "-l", "inf", "m.dat"}, 2, "not a finite number"},
        {{"--geometry", "g.toml", "missing.dat"}, 1, "Cannot open raw file 'missing.dat'"},
        {{"--geometry", "g.toml", "--tolerances", "missing.toml", "m.dat"}, 2,
         "Cannot open tolerance file 'missing.toml'"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {shimProgram};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runProgram(args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        // Here the message may stand anywhere in stderr, unlike the geometry and sheet cases,
        // which fix how the line begins.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The generator's side: its options go together, and a bad sheet is its refusal too.
    ASSERT_EQ(runProgram({shimProgram, "--geometry", "g.toml", "m.dat"}, dir.path()).status, 0);
    // The header and its newline take 35 of the 60 characters, so the cut falls in the second
    // slot's row. The expected message is about the count, 2 slots of 16, and not about the
    // incomplete row.
    writeFile(dir.file("short.csv"), readFile(dir.file("mshims.csv")).substr(0, 60));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } generator[] = {
        {{"--shims", "mshims.csv"}, "--shims and --shim-geometry go together"},
        {{"--shim-geometry", "g.toml", "--shim-scale", "0.8"}, "go together"},
        {{"--shims", "mshims.csv", "--shim-geometry", "g.toml", "--shim-scale", "-1"},
         "--shim-scale"},
        {{"--shims", "short.csv", "--shim-geometry", "g.toml"},
         "rotcoil-benchgen: short.csv:3: slot: 2 slots, the geometry has 16"},
        {{"--shims", "mshims.csv", "--shim-geometry", "missing.toml"},
         "rotcoil-benchgen: Cannot open geometry file 'missing.toml'"},
        {{"--shims", "mshims.csv", "--shim-geometry", "g.toml", "--radius-mm", "20"},
         "rotcoil-benchgen: g.toml:1: radius_mm: slot 1 is 14 mm from the axis, within the 20 mm"},
    };
    for (const auto &c : generator) {
        std::vector<std::string> args = magnetArgs();
        // The case's options follow those of magnetArgs, so its --radius-mm 20 comes after the 10
        // already there. The expected message has the later value in force: the slots at 14 mm
        // then lie within the measuring radius.
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("out.dat");
        const RunResult r = runProgram(args, dir.path());
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // access returns 0 when the file exists, so this requires that a refusal leaves no output
        // behind. Nothing removes out.dat between cases, so one written by an earlier case would
        // also fail the later ones.
        EXPECT_NE(access(dir.file("out.dat").c_str(), F_OK), 0) << c.message;
    }
}

} // namespace
