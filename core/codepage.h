#pragma once
// The Cyrillic single-byte code pages of Russian mail: byte-wise recoding between
// windows-1251 (code 1), cp866 (code 2) and KOI8-R (code 3), and the charset of a header's
// first encoded word.
#include <QByteArray>

namespace qav {

enum CodePage { CpWindows1251 = 1, CpCp866 = 2, CpKoi8r = 3 };

// Recodes every byte; the result has the length of the text. Equal pages copy the text; a
// page outside 1..3 gives an empty text. 1<->3 go through cp866.
QByteArray ConvertCodepage(const QByteArray& text, int fromPage, int toPage);

// The charset named by the first encoded word of a raw header value ("=?name?..."):
// "koi8-r" gives 3, "windows-1251" and anything else 1 (names compared with case).
int DetectHeaderCharset(const QByteArray& rawHeader);

// Guesses the page of a text that names none, by counting bytes of the letter ranges:
// 1, 2 or 3; an empty text gives 2.
int DetectCodepage(const QByteArray& text);

} // namespace qav
