#pragma once

#include <string>
#include <string_view>

namespace update {

// `text`, taken as UTF-8, as it may go to a terminal or a log line when it
// comes from outside (a manifest, a server, a file name): nothing in it can
// move the cursor, start an escape sequence, break the line or its fields
// apart, reorder what follows or hide itself.
//  - a C0 control or DEL becomes "\xNN" (two upper-case hex digits);
//  - each byte that is not part of valid UTF-8 (a stray continuation byte, a
//    cut or overlong sequence, a surrogate, a code point past U+10FFFF)
//    becomes "\xNN", and the text goes on at the next byte;
//  - a C1 control (U+0080 to U+009F), a line or paragraph separator, a
//    format character: the bidirectional marks, embeddings, overrides and
//    isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069),
//    the zero-width ones (U+200B to U+200D, U+2060 to U+2064, U+FEFF) and
//    the other invisible ones, and every character that looks blank: every
//    space but U+0020 (the no-break space U+00A0, the ideographic space
//    U+3000, ...), the Hangul fillers (U+3164, ...), the blank Braille
//    pattern and the variation selectors, becomes "\u{XXXX}".
// Everything else passes as it is, "\" included, so the result of printable
// text is the text itself.
std::string PrintableText(std::string_view text);

}  // namespace update
