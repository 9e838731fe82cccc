#pragma once
// The service's texts in English, German or Russian. Some of them are protocol replies, so
// their wording (spelling slips included) is what the peers see and must stay as it is.
#include <QString>

namespace qav {

struct LanguageTable {
    QString clientProductName;
    QString okCaption;
    QString runningText;
    QString aboutCaption;
    QString launchClientCaption;
    QString cantShutDownText;
    QString upText;
    QString upLaunchHint;
    QString onlyOneCopyText;
    QString openConsoleCaption;
    QString shutdownCaption;
    QString aboutTitle;
    QString versionPrefix;
    QString messageListCaption;
    QString disconnectQuestion;
    QString disconnectCaption;
    QString userNotFoundText;
    QString invalidLoginText;
    QString loginFailedText;
    QString userListUpdatedText;
    QString routeListUpdatedText;
    QString sameUserAbortFormat; // two "%s": user name, new address
    QString cantAcceptText;
    QString waitingMessagesFormat; // one "%d"

    QString sameUserAbort(const QString& user, const QString& address) const;
    QString waitingMessages(int count) const;
};

// "DEU" German, "RUS" Russian, anything else English (the code is compared upper-cased).
LanguageTable loadLanguage(const QString& languageCode, bool partner);

} // namespace qav
