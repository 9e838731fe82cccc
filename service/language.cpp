/*
 * Builds the complete set of service texts for one language and fills in the two that carry
 * values. loadLanguage() returns a finished table; sameUserAbort() and waitingMessages() then work
 * on a copy of the stored format, so one table serves any number of messages. Placeholders are
 * replaced by plain text search, not by a printf-style call, so a text without its placeholder
 * comes back unchanged.
 */
#include "service/language.h"

namespace qav {

QString LanguageTable::sameUserAbort(const QString& user, const QString& address) const
{
    QString s = sameUserAbortFormat;
    // The first "%s" takes the user name. In the English text it stands at index 41, so the name
    // "anna" fills positions 41 to 44. A translation therefore has to mention the user before the
    // address.
    const int a = int(s.indexOf(QLatin1String("%s")));
    if (a >= 0)
        s.replace(a, 2, user);
    // The search resumes behind the inserted name, here at 41 + 4 = 45. A name that itself
    // contains "%s" keeps it, and the address still goes to the format's own second placeholder.
    const int b = int(s.indexOf(QLatin1String("%s"), a >= 0 ? a + user.size() : 0));
    if (b >= 0)
        s.replace(b, 2, address);
    return s;
}

QString LanguageTable::waitingMessages(int count) const
{
    QString s = waitingMessagesFormat;
    // A count of 3 gives "You have 3 message(s) waiting" in English. The sentence is not inflected
    // for the number, and 0 gets the same wording.
    s.replace(QLatin1String("%d"), QString::number(count));
    return s;
}

LanguageTable loadLanguage(const QString& languageCode, bool partner)
{
    LanguageTable t;
    const QString p = partner ? QStringLiteral("Tessaro") : QStringLiteral("Sarovin");
    // Set ahead of the language choice; p is also built into the launch caption and the launch
    // hint of each table.
    t.clientProductName = p;
    const QString code = languageCode.toUpper();
    // German and English share these two texts while Russian has its own, so an edit here changes
    // two tables.
    const QString sameUserEn = QStringLiteral("Connection aborted. User with same name \"%s\" logged in from %s");
    const QString cantAcceptEn = QStringLiteral("Ca't accept connection. Contact your administrator.");

    // Each branch fills all the remaining fields itself, with no fallback from one table to
    // another. A new field has to be set in all three branches, or it stays an empty string in
    // those left out.
    if (code == QLatin1String("DEU")) {
        t.okCaption = QStringLiteral("&Ok");
        t.runningText = QStringLiteral("Hubrix ist gestartet");
        t.aboutCaption = QStringLiteral("&Info...");
        // Word order differs by language, so the product name is joined where the sentence needs
        // it: before the verb here, after it in Russian and English.
        t.launchClientCaption = p + QStringLiteral(" &ausführen");
        t.cantShutDownText = p + QStringLiteral(" wird ausgeführt.\r\nBitte beenden Sie ihm erst.");
        t.upText = QStringLiteral("Hubrix ist betriebsbereit");
        t.upLaunchHint = QStringLiteral("Hubrix ist betriebsbereit.\rKlicken Sie auf dieses Icon\rum den ") + p
            + QStringLiteral(" zu starten.");
        t.onlyOneCopyText = QStringLiteral("Es kann nur eine Kopie des Hubrix-Dienstes\rgestartet werden. Der Hubrix\r"
                                           "lauft bereits. Bitte beenden Sie ihm,\rbevor Sie Hubrix Dienst starten.");
        t.openConsoleCaption = QStringLiteral("&Open Hubrix...");
        t.shutdownCaption = QStringLiteral("&Shutdown");
        t.aboutTitle = QStringLiteral("Info");
        t.versionPrefix = QStringLiteral("Hubrix ver. ");
        t.messageListCaption = QStringLiteral("Nachrichtenliste");
        // The trailing space belongs to the text, which is left open for a user name to follow.
        t.disconnectQuestion = QStringLiteral("Are you sure you want to disconnect\r\nthe user ");
        t.disconnectCaption = QStringLiteral("Disconnect...");
        t.userNotFoundText = QStringLiteral("Failed to find User!");
        t.invalidLoginText = QStringLiteral("Benutzer oder Passwort nicht korrekt");
        t.loginFailedText = QStringLiteral("Login failed");
        t.userListUpdatedText = QStringLiteral("Hubrix user list was updated");
        t.routeListUpdatedText = QStringLiteral("Hubrix route list was updated");
        t.sameUserAbortFormat = sameUserEn;
        t.cantAcceptText = cantAcceptEn;
        t.waitingMessagesFormat = QStringLiteral("Sie haben noch %d Nachrichten in der Warteschlange");
    } else if (code == QLatin1String("RUS")) {
        t.okCaption = QStringLiteral("&Ok");
        t.runningText = QStringLiteral("Хабрикс Работает");
        t.aboutCaption = QStringLiteral("&О программе...");
        t.launchClientCaption = QStringLiteral("&Запустить ") + p;
        t.cantShutDownText = QStringLiteral("Не могу завершить работу, пока подключены клиенты.\r\nЗавершите сначала их работу.");
        t.upText = QStringLiteral("Хабрикс запущен и работает.");
        t.upLaunchHint = QStringLiteral("Хабрикс запущен и работает.\rВы можете запустить ") + p
            + QStringLiteral("\rдвойным кликом на этой иконке.");
        t.onlyOneCopyText = QStringLiteral("Хабрикс уже запущен");
        t.openConsoleCaption = QStringLiteral("&Открыть Хабрикс...");
        t.shutdownCaption = QStringLiteral("&Выход");
        t.aboutTitle = QStringLiteral("О Программе");
        t.versionPrefix = QStringLiteral("Хабрикс версия ");
        t.messageListCaption = QStringLiteral("Список сообщений");
        t.disconnectQuestion = QStringLiteral("Вы действительно хотите отключить\r\nпользователя ");
        t.disconnectCaption = QStringLiteral("Отключить...");
        t.userNotFoundText = QStringLiteral("Пользователь не найден!");
        t.invalidLoginText = QStringLiteral("Неверное имя пользователя или пароль");
        t.loginFailedText = QStringLiteral("Неудачный вход в систему!");
        t.userListUpdatedText = QStringLiteral("Список пользователей Хабрикса успешно обновлен");
        t.routeListUpdatedText = QStringLiteral("Список правил рутинга Хабрикса успешно обновлен");
        t.sameUserAbortFormat = QStringLiteral(
            "Соединение с Хабриксом прервано. Пользователь с таким же именем \"%s\" зашел в систему с адреса %s");
        t.cantAcceptText = QStringLiteral("Ошибка соединения. Обратитесь к администратору.");
        t.waitingMessagesFormat = QStringLiteral("У Вас %d сообщений");
    } else {
        // An empty code or a short one such as "de" also ends up here, since only the full three
        // letters select another table.
        t.okCaption = QStringLiteral("&Ok");
        t.runningText = QStringLiteral("Hubrix is Running");
        t.aboutCaption = QStringLiteral("&About...");
        t.launchClientCaption = QStringLiteral("&Launch ") + p;
        t.cantShutDownText = QStringLiteral("Can't shut down while clients are connected.\r\nPlease disconnect them first.");
        t.upText = QStringLiteral("Hubrix is UP and RUNNING.");
        t.upLaunchHint = QStringLiteral("Hubrix is UP and RUNNING.\rYou can launch ") + p
            + QStringLiteral("\rby clicking on this icon.");
        t.onlyOneCopyText = QStringLiteral("You can run only one copy of the Hubrix!\r\nIf you have Hubrix running,\r\n"
                                           "please stop it before starting Hubrix Service.");
        t.openConsoleCaption = QStringLiteral("&Open Hubrix...");
        t.shutdownCaption = QStringLiteral("&Shutdown");
        t.aboutTitle = QStringLiteral("About");
        t.versionPrefix = QStringLiteral("Hubrix ver. ");
        t.messageListCaption = QStringLiteral("Message list");
        t.disconnectQuestion = QStringLiteral("Are you sure you want to disconnect\r\nthe user ");
        t.disconnectCaption = QStringLiteral("Disconnect...");
        t.userNotFoundText = QStringLiteral("Failed to find User!");
        t.invalidLoginText = QStringLiteral("Invalid user or password");
        t.loginFailedText = QStringLiteral("Login failed!");
        t.userListUpdatedText = QStringLiteral("Hubrix user list was updated");
        t.routeListUpdatedText = QStringLiteral("Hubrix route list was updated");
        t.sameUserAbortFormat = sameUserEn;
        t.cantAcceptText = cantAcceptEn;
        t.waitingMessagesFormat = QStringLiteral("You have %d message(s) waiting");
    }
    return t;
}

} // namespace qav
