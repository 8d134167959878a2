/*
 * Turns raw text into HTML, XML or JSON that can be embedded in a page. Both escapers look at
 * single bytes and leave those from 0x80 up as they are, so UTF-8 text passes through whole.
 * escape collects the output of appendEscaped in a new string, while jsonString has rules of its
 * own and adds the quotes.
 */
#include "web/Html.h"

#include <cstdio>

namespace Html {

// Copies stretches without special characters in one piece; plain is the start of the stretch not
// yet written. For "a<b" the loop writes "a" and the reference at i = 1 and sets plain to 2, and
// the last append adds "b".
void appendEscaped(String& out, const char* text, int length)
{
    int plain = 0;
    for (int i = 0; i < length; ++i) {
        const char* ref = nullptr;
        switch (text[i]) {
            case '&':
                ref = "&amp;";
                break;
            case '<':
                ref = "&lt;";
                break;
            case '>':
                ref = "&gt;";
                break;
            case '"':
                ref = "&quot;";
                break;
            case '\'':
                ref = "&#39;";
                break;
            default:
                continue;
        }
        out.append(text + plain, i - plain);
        out.append(ref);
        plain = i + 1;
    }
    out.append(text + plain, length - plain);
}

String escape(const String& text)
{
    String out;
    appendEscaped(out, text.c_str(), text.length());
    return out;
}

String jsonString(const String& text)
{
    String out("\"");
    for (int i = 0; i < text.length(); ++i) {
        // Unsigned, so that bytes from 0x80 up are not negative and do not count as control
        // characters below.
        unsigned char c = static_cast<unsigned char>(text.charAt(i));
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    // Control characters must be escaped; the three markup
                    // characters are too, so that the text can never close a
                    // script element of a page that embeds it.
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                    out.append(hex);
                } else {
                    out.append(static_cast<char>(c));
                }
        }
    }
    out.append("\"");
    return out;
}

}  // namespace Html
