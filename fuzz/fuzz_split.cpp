// StringList_split and StringList_splitWords on the input as text: the pieces, put back
// together with the delimiter, give the text again; words hold no white space.
#include <string>

#include "FuzzCommon.h"
#include "support/StringList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte chooses the delimiter's length (0 to 3), the next bytes are the
    // delimiter, the rest is the text up to its first NUL.
    if (size == 0)
        return 0;
    size_t dlen = data[0] % 4;
    if (size < 1 + dlen)
        return 0;
    std::string delimiter(reinterpret_cast<const char *>(data + 1), dlen);
    std::string text(reinterpret_cast<const char *>(data + 1 + dlen), size - 1 - dlen);
    delimiter = delimiter.c_str();
    text = text.c_str();

    StringList pieces = StringList_split(delimiter.c_str(), text.c_str());
    std::string joined;
    for (int32_t i = 0; i < StringList_count(pieces); i++) {
        if (i > 0)
            joined += delimiter;
        joined += pieces[i];
    }
    if (joined != text)
        abort();
    StringList_free(pieces);

    StringList words = StringList_splitWords(text.c_str());
    for (int32_t i = 0; i < StringList_count(words); i++) {
        if (!*words[i])
            abort();
        for (const char *p = words[i]; *p; p++)
            if (*p == ' ' || (*p >= '\t' && *p <= '\r'))
                abort();
    }
    StringList_free(words);
    return 0;
}
