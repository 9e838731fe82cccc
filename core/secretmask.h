#pragma once
// Secrets never reach a log: one routine that every logger passes its lines through.
#include <QString>

namespace qav {

// The text with the value of every password item masked as "***": "Password=", "PWD=" and
// "Pwd=" of connection texts (any case, at the start or after a non-letter), up to the next
// ";", control character (the ESC of the service's database reply, CR, LF, TAB) or the end.
// A value in double quotes is masked to its closing quote.
QString maskSecrets(const QString& text);

} // namespace qav
