// Shared pieces of the report tests: a generated bench magnet, the programs run as child
// processes (common/ChildProgram.h), and a small XML well-formedness checker that also
// lists the elements.
#ifndef ROTCOIL_REPORT_REPORTTESTTOOLS_H
#define ROTCOIL_REPORT_REPORTTESTTOOLS_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/ChildProgram.h"
#include "benchgen/BenchMagnet.h"
#include "record/RawFixtures.h"

namespace reporttest {

// A 15-term quadrupole of 50 T/m at 20 mm with terms from 48.7 units down to 0.0137 units,
// off the coil axis and rolled, as a bench would measure it.
struct Magnet {
    // Indexed by harmonic from 0, the dipole, so entry 1 is the quadrupole. Its zero here is a
    // placeholder: the constructor writes the gradient over the converted value.
    double normalUnits[15] = {0, 0, 48.7, -2.73, 0, 5.36, 0, 0, 0, -0.82, 0, 0, 0, 0, 0.0137};
    double skewUnits[15] = {0, 0, 1.15, 0, -0.417, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The coefficients made from the units above. m is pointed at these two arrays, so a Magnet
    // has to stay in place while m is in use; a copy's m would still refer to the arrays of the
    // object it was copied from.
    double normal[15], skew[15];
    BenchMagnet m;
    // Fields of m may still be changed between construction and write(), as the thread test does
    // when it cuts nharm to 4.
    explicit Magnet(int32_t records, double noiseAbsolute = 0.0, double roll = 3.84e-3)
    {
        // Comes before the assignments, so that they stand over whatever it sets.
        BenchMagnet_init(&m);
        m.nharm = 15;
        // Must be set before the loop below, which converts the units at this radius.
        m.refr = 0.020;
        m.tCoil = 0.15;
        m.dqCoil = 0.148;
        m.nominal = 0.0574;
        m.x0 = 57.2e-6;
        m.y0 = -31.6e-6;
        m.roll = roll;
        m.records = records;
        m.noiseAbsolute = noiseAbsolute;
        m.seed = 0x5eed2385u;
        for (int n = 0; n < 15; n++) {
            normal[n] = BenchMagnet_coefficientFromUnits(normalUnits[n], gradient(), m.refr, n);
            skew[n] = BenchMagnet_coefficientFromUnits(skewUnits[n], gradient(), m.refr, n);
        }
        // After the loop, which has just stored the conversion of 0 units here. The skew
        // quadrupole keeps its converted 0.
        normal[1] = gradient();
        m.normal = normal;
        m.skew = skew;
    }
    static double gradient() { return 50.0; }
    bool write(const std::string &path) const { return BenchMagnet_writeRaw(&m, path.c_str()) == 1; }
};

using childprog::Limits;
using childprog::RunResult;
using childprog::runProgram;

// One element of a checked document: its name and attributes, and its direct text.
struct XmlElement {
    std::string name;
    // Values are the raw characters between the quotes; entities are checked but not decoded.
    std::map<std::string, std::string> attributes;
    // Pieces on both sides of a child are joined: a p holding "a", a child with "c", then "d" has
    // the text "ad". White space is kept, comments are dropped and entities stay as written.
    std::string text;
};

// Checks that text is one well-formed XML element (after an optional XML declaration or
// DOCTYPE and white space): names well formed, tags balanced, every attribute value quoted
// and every attribute unique, '&' only in entities, nothing but white space or comments
// after the root. Returns "" or the first fault, and fills elements in document order.
inline std::string checkXml(const std::string &text, std::vector<XmlElement> *elements)
{
    // The one read position, shared by reference with the lambdas: skipSpace, readName and
    // skipMisc advance it, entityEnd does not.
    size_t i = 0;
    const size_t n = text.size();
    // ASCII only. The colon counts as a name character, so a prefixed name such as xlink:href is
    // read as one name.
    auto isNameStart = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    };
    auto isNameChar = [&](char c) {
        return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    };
    auto skipSpace = [&]() {
        while (i < n && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r'))
            i++;
    };
    // On success i is just past the name; on failure neither i nor *name has changed, so the
    // caller's message gives the place of the fault.
    auto readName = [&](std::string *name) {
        if (i >= n || !isNameStart(text[i]))
            return false;
        const size_t start = i;
        while (i < n && isNameChar(text[i]))
            i++;
        *name = text.substr(start, i - start);
        return true;
    };
    // An entity at position p: &name; &#digits; &#xhex; with the name one of XML's five.
    auto entityEnd = [&](size_t p) -> size_t {
        // Returns the position after the semicolon, or npos. The limit of 10 stops a bare '&' from
        // pairing with a distant semicolon, yet leaves room for the longest usual form: in
        // &#x10FFFF; the semicolon is 9 past the '&'.
        const size_t semi = text.find(';', p);
        if (semi == std::string::npos || semi - p > 10)
            return std::string::npos;
        const std::string body = text.substr(p + 1, semi - p - 1);
        static const char *const named[] = {"amp", "lt", "gt", "quot", "apos"};
        for (const char *e : named)
            if (body == e)
                return semi + 1;
        if (body.size() > 1 && body[0] == '#') {
            const bool hex = body[1] == 'x';
            // "#x26" leaves "26" and "#38" leaves "38"; "#x" leaves nothing and is refused. A
            // capital X is not taken as hex, so it fails as a non-digit.
            const std::string digits = body.substr(hex ? 2 : 1);
            if (digits.empty())
                return std::string::npos;
            for (char c : digits)
                if (!(isdigit(static_cast<unsigned char>(c)) ||
                      (hex && isxdigit(static_cast<unsigned char>(c)))))
                    return std::string::npos;
            return semi + 1;
        }
        return std::string::npos;
    };
    auto skipMisc = [&]() -> std::string {
        for (;;) {
            skipSpace();
            // i may equal n here: compare accepts a position at the very end and finds no match,
            // but would throw for one beyond it.
            if (text.compare(i, 4, "<!--") == 0) {
                // The search starts after the four opening characters, so that their own dashes
                // cannot serve as part of the close.
                const size_t end = text.find("-->", i + 4);
                if (end == std::string::npos)
                    return "unclosed comment";
                i = end + 3;
            } else
                return "";
        }
    };

    skipSpace();
    if (text.compare(i, 5, "<?xml") == 0) {
        const size_t end = text.find("?>", i);
        if (end == std::string::npos)
            return "unclosed XML declaration";
        i = end + 2;
    }
    std::string fault = skipMisc();
    if (!fault.empty())
        return fault;
    if (text.compare(i, 9, "<!DOCTYPE") == 0) {
        // The first '>' ends it, so a DOCTYPE with an internal subset is not supported.
        const size_t end = text.find('>', i);
        if (end == std::string::npos)
            return "unclosed DOCTYPE";
        i = end + 1;
    }
    if (!(fault = skipMisc()).empty())
        return fault;
    if (i >= n || text[i] != '<')
        return "no root element";

    std::vector<std::string> open;     // names of the open elements
    // Pushed and popped together with open. Indices rather than pointers, because push_back on
    // *elements may move the elements. They also stay right if the caller's vector was not empty,
    // as nothing here clears it.
    std::vector<size_t> openIndex;     // their places in *elements
    bool rootClosed = false;
    while (i < n) {
        if (rootClosed) {
            if (!(fault = skipMisc()).empty())
                return fault;
            if (i < n)
                return "content after the root element at " + std::to_string(i);
            break;
        }
        if (text[i] == '<') {
            // Comments and closing tags are tried before the opening tag, whose readName would
            // reject their '!' or '/'. CDATA sections and processing instructions inside the root
            // do end there, as a bad tag name.
            if (text.compare(i, 4, "<!--") == 0) {
                const size_t end = text.find("-->", i + 4);
                if (end == std::string::npos)
                    return "unclosed comment";
                i = end + 3;
                continue;
            }
            if (text.compare(i, 2, "</") == 0) {
                i += 2;
                std::string name;
                if (!readName(&name))
                    return "bad closing tag at " + std::to_string(i);
                skipSpace();
                if (i >= n || text[i] != '>')
                    return "unclosed closing tag " + name;
                i++;
                // Only the innermost open element may close: with b open inside a, closing a first
                // is a fault. The empty test comes first because back() needs an element.
                if (open.empty() || open.back() != name)
                    return "closing tag " + name + " does not match " +
                           (open.empty() ? std::string("nothing") : open.back());
                open.pop_back();
                openIndex.pop_back();
                rootClosed = open.empty();
                continue;
            }
            i++;
            XmlElement element;
            if (!readName(&element.name))
                return "bad tag name at " + std::to_string(i);
            for (;;) {
                // If skipSpace does not move i, the next attribute touches the tag name or the
                // previous value, as in a="1"b="2". The tag's end is tested first, since it needs
                // no space before it.
                const size_t before = i;
                skipSpace();
                if (i >= n)
                    return "unclosed tag " + element.name;
                if (text[i] == '>' || text.compare(i, 2, "/>") == 0)
                    break;
                if (i == before)
                    return "no space before an attribute of " + element.name;
                std::string attribute;
                if (!readName(&attribute))
                    return "bad attribute name in " + element.name;
                skipSpace();
                if (i >= n || text[i] != '=')
                    return "attribute " + attribute + " without a value";
                i++;
                skipSpace();
                if (i >= n || (text[i] != '"' && text[i] != '\''))
                    return "attribute " + attribute + " not quoted";
                const char quote = text[i++];
                // Only the same kind of quote closes the value, so the other kind may appear
                // inside it.
                const size_t end = text.find(quote, i);
                if (end == std::string::npos)
                    return "unclosed value of " + attribute;
                for (size_t p = i; p < end; p++) {
                    if (text[p] == '<')
                        return "'<' in the value of " + attribute;
                    if (text[p] == '&') {
                        // The result may equal end, when the entity is the last thing in the
                        // value.
                        const size_t e = entityEnd(p);
                        if (e == std::string::npos || e > end)
                            return "bare '&' in the value of " + attribute;
                    }
                }
                // Checked before storing, since the map's assignment would silently replace the
                // first value.
                if (element.attributes.count(attribute))
                    return "attribute " + attribute + " twice in " + element.name;
                element.attributes[attribute] = text.substr(i, end - i);
                i = end + 1;
            }
            // The loop above is left only at '>' or "/>", so one character tells them apart.
            const bool empty = text[i] == '/';
            i += empty ? 2 : 1;
            // Added when the tag opens, not when it closes, which puts parents before their
            // children; the text is filled in later through openIndex.
            elements->push_back(element);
            if (!empty) {
                open.push_back(element.name);
                openIndex.push_back(elements->size() - 1);
            } else
                rootClosed = open.empty();
            continue;
        }
        // Guards the openIndex.back() calls below, which need an open element.
        if (open.empty())
            return "text outside the root element";
        if (text[i] == '&') {
            const size_t e = entityEnd(i);
            if (e == std::string::npos)
                return "bare '&' in text at " + std::to_string(i);
            (*elements)[openIndex.back()].text += text.substr(i, e - i);
            i = e;
            continue;
        }
        (*elements)[openIndex.back()].text += text[i++];
    }
    // The text ran out with elements still open; the innermost is the one named.
    if (!open.empty())
        return "element " + open.back() + " is not closed";
    return "";
}

} // namespace reporttest

#endif
