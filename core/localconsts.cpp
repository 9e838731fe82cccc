/*
 * Defines the client's interface texts, mostly Russian, as global QString variables that get their
 * values during static initialisation. A text has two matching entries: a T line here gives it
 * storage and value, and an extern in the header lets other sources use it. Without the line here
 * a use fails at link time, without the extern it does not compile. The variables are not const,
 * so a value assigned at run time is what later readers get. Static initialisers in other source
 * files must not read them, because C++ leaves the order between source files open.
 */
#include "core/localconsts.h"

namespace qav::lc {

// Turns T(MiUp, "Вверх") into QString MiUp = QStringLiteral("Вверх"). The text must be a literal,
// since QStringLiteral builds its UTF-16 data at compile time; a variable or a call does not work
// here. The compiler has to read this source as UTF-8, or the Cyrillic letters come out wrong.
#define T(name, text) QString name = QStringLiteral(text)

T(SbGroupSmallIcons, "Маленькие значки");
T(SbGroupLargeIcons, "Большие значки");
T(SbGroupAdd, "Добавить группу");
T(SbGroupRename, "Переименовать группу");
T(SbGroupRemove, "Удалить группу");
// Same wording as TbCustomize, yet a separate variable: changing one leaves the other as it is.
T(SbGroupCustomize, "Настройка...");
T(SbGroupReset, "Сброс настроек");
T(SbNewGroupCaption, "Новая группа");

T(SbItemRemove, "Удалить");
T(SbItemRename, "Переименовать");
T(SbItemAction, "Действие");
T(SbItemStartLink, "Стартовый ярлык");
T(SbItemActivateNode, "Активировать узел для доступа к меню");
// The angle brackets belong to the text, so this entry has to be shown as plain text and not as
// markup.
T(SbItemDefaultAction, "<По умолчанию>");

T(TbStatusBar, "Строка состояния");
T(TbCustomize, "Настройка...");

T(BarMainMenu, "Главное меню");
T(BarFile, "Файл");
T(BarContextMenu, "Контекстное меню");
T(BarContextToolbar, "Контекстная панель");
T(BarElo, "ELO");
T(BarTelephony, "Телефония");
T(BarHubrix, "Хабрикс");

// BarFile, MiFile and CatFile hold the same word for a bar, a menu and a category. Commands
// therefore cannot be told apart by comparing texts. The menu captions hold no ampersand, which Qt
// would take as the mark of a mnemonic key.
T(MiFile, "Файл");
T(MiRefresh, "Обновить");
T(MiResetSettings, "Сброс настроек");
T(MiOptions, "Опции...");
T(MiCloseTab, "Закрыть вкладку");
T(MiExit, "Выход");
T(MiBack, "Назад");
T(MiForward, "Вперёд");
T(MiUp, "Вверх");
T(MiView, "Вид");
T(MiLargeIcons, "Крупные значки");
T(MiList, "Список");
T(MiReport, "Таблица");
T(MiSmallIcons, "Мелкие значки");
T(MiFastNavigation, "Быстрая навигация");
T(MiDesigner, "Конфигуратор");
T(MiModulesSqlMonitor, "Монитор SQL модулей");
T(MiTreeSqlMonitor, "Монитор SQL дерева");
T(MiProfiler, "Профайлер");
// Equal to CatHelp; the single character is the whole caption.
T(MiHelpMenu, "?");
T(MiHelp, "Помощь");
T(MiAbout, "О Программе...");
T(MiElo, "ELO");
T(MiStart, "Запуск");
T(MiTelephony, "Телефония");
T(MiPhoneAccept, "Принять");
T(MiPhoneDial, "Звонить");
T(MiPhoneHangUp, "Отбой");
T(MiPhoneUnhold, "Вернуть с удержание");
T(MiPhoneHold, "Поставить на удержание");
T(MiPhoneTransfer, "Перевод");
T(MiPhoneSwap, "Перемена");
T(MiPhoneNumber, "Номер");
T(MiPhoneInit, "Инициализация");
T(MiPhonePause, "Пауза");
T(MiHubrix, "Хабрикс");
T(MiHubrixFree, "Свободен");
T(MiHubrixPause, "Пауза");
T(MiHubrixBusy, "Занят");
T(MiHubrixNoLink, "Нет связи");
T(MiAdditional, "Дополнительное");

T(HubrixOnline, "В сети");

T(CatCommon, "Общие");
T(CatMenu, "Меню");
T(CatFile, "Файл");
T(CatDesigner, "Конфигуратор");
T(CatHelp, "?");
T(CatElo, "ELO");
T(CatTelephony, "Телефония");
T(CatHubrix, "Хабрикс");

// A question, so the window showing it needs a yes and a no, while ResetBarsNextStart is a plain
// statement that needs only a confirmation.
T(ResetBarsQuestion, "Установить размеры и расположение панелей инструментов в исходное состояние?");
T(ResetBarsNextStart, "Положения и размеры панелей инструментов будут восстановлены при следующем запуске программы.");

// Reports the error and asks in one text: a yes means that the form is closed by force.
T(TabCloseError, "При закрытии формы произошла ошибка. Закрыть её принудительно?");

// Ends with a label and a line break, so the system's own message can be appended and starts on a
// new line. The breaks are bare CR characters, and the doubled one leaves a blank line before the
// label.
T(CantConnectDatabase, "Не удаётся соединиться с базой данных.\r\rСистемное сообщение:\r");

// A comparison with the same caption typed wholly in Cyrillic fails, although the two look alike
// on screen.
T(AboutCaption, "O Программе");

T(CfgCaption, "Настройка");
// Where a label ends in a colon, the colon is part of the text; code that adds its own would show
// two. CfgOldPassword and its neighbours have none.
T(CfgOutgoingMailbox, "Исходящий почтовый ящик:");
// The unit is fixed by the wording: the number edited beside this label is in milliseconds.
T(CfgCheckInterval, "Интервал проверки, мс:");
T(CfgIncomingMailboxes, "Входящие почтовые ящики");
T(CfgLogin, "Логин:");
T(CfgPassword, "Пароль:");
T(CfgEloNotInstalled, "ELO не установлено");
T(CfgHubrixPage, "Хабрикс");
T(CfgHubrixNoConnectMessage, "Сообщение при невозможности соединения с хабриксом");
T(CfgOldPassword, "Старый пароль");
T(CfgNewPassword, "Новый пароль");
T(CfgRepeatPassword, "Ещё раз");
T(CfgChangePassword, "Сменить");
T(CfgTelephonyPage, "Телефония");
T(CfgTelephonyNotInstalled, "Поддержка телефонии не установлена");
T(CfgCommonPage, "Общие");
T(CfgTreeNodesLimit, "Показывать в дереве на одном уровне узлов, не более:");
T(CfgMustSetPassword, "Для продолжения работы Вам необходимо установить пароль!");
T(CfgFaxPage, "Факс");
T(CfgOk, "Ok");
T(CfgCancel, "Отмена");
T(CfgWrongOldPassword, "Неверный старый пароль");
T(CfgNewPasswordSent, "Новый пароль отправлен хабриксу");
T(CfgHubrixConnectError, "Ошибка соединения с хабриксом. Если с хабриксом не удаётся соединиться из-за неправильного текущего пароля, попросите администратора сбросить старый пароль");

T(EloAllowAccess, "Разрешить доступ к ELO");
T(EloName, "Имя:");
T(EloPassword, "Пароль:");
T(EloArchive, "Архив:");
T(EloClient, "ELO-Клиент");

T(FormSaveChangesQuestion, "Сохранить изменения перед закрытием формы?");

T(RepUnnamed, "Безымянный");
T(RepAddRecord, "Добавить новую запись");
T(RepEnterName, "Укажите название отчёта:");
T(RepChoose, "Выберите отчёт");
T(RepName, "Имя отчёта");
T(RepAdd, "Добавить");
T(RepEdit, "Правка");
T(RepDelete, "Удалить");
T(RepOk, "Ok");
T(RepCancel, "Отмена");

T(DbgInspector, "Инспектор");
T(DbgVariableName, "Имя переменной");
T(DbgVariableValue, "Значение переменной");
T(DbgOk, "Ok");
T(DbgCancel, "Отмена");

T(ExpExcel, "Экспорт в MS Excel");
// Descriptions and masks alternate, separated by "|": this text gives two pairs, "Файлы MS Excel
// (*.xls)" with *.XLS and "Все файлы (*.*)" with *.*. A new file type has to be added as a whole
// pair, or the later descriptions and masks change places. Qt's file dialogs separate filters by
// ";;" instead, so they cannot take this form unconverted.
T(ExpExcelFilter, "Файлы MS Excel (*.xls)|*.XLS|Все файлы (*.*)|*.*");
T(ExpXml, "Экспорт в XML");
T(ExpXmlFilter, "Файлы Xml (*.xml)|*.XML|Все файлы (*.*)|*.*");
T(ExpHtml, "Экспорт в Html");
T(ExpHtmlFilter, "Файлы Html (*.html)|*.html|Все файлы (*.*)|*.*");
T(ExpText, "Экспорт в текстовый формат");
T(ExpTextFilter, "Файлы txt (*.txt)|*.TXT|Все файлы (*.*)|*.*");

// The blank at the end is meant to stay: it separates the word from whatever is appended to it.
T(GcColumn, "Колонка ");
T(GcCaption, "Заголовок");
T(GcVisible, "Видимость");
T(GcSorting, "Сортировка");
T(GcAlignment, "Выравнивание");
T(GcGrouping, "Группировка");
T(GcSummary, "Суммирование");
T(GcTotal, "Итог");
T(GcSortOrder, "Порядок сортировки");
T(GcGroupOrder, "Порядок группировки");
T(GcNone, "Нет");
T(GcSum, "Сумма");
T(GcMin, "Мин");
T(GcMax, "Макс");
T(GcCount, "Кол-во");
T(GcAverage, "Среднее");
T(GcLeft, "Слева");
T(GcRight, "Справа");
T(GcCenter, "По центру");
T(GcUp, "Вверх");
T(GcDown, "Вниз");

T(TreeMaxNodesReached, "Максимальное число узлов достигнуто");
T(TreeShowAll, "Показать всё");

T(OleEnterDocumentName, "Ввод имени документа");
T(OleDocument, "Документ");

T(OlLinkCaption, "Определение связи");
T(OlAdd, "Добавить");
T(OlRemove, "Удалить");
T(OlOk, "Ok");
// OlCancel and OlImportCancel carry the same word, so the two uses can be reworded apart.
T(OlCancel, "Отмена");
T(OlPhonesOutlook, "Outlook: Телефоны");
T(OlPhonesOwn, "Sarovin: Телефоны");
T(OlAddressesOutlook, "Outlook: Адреса");
T(OlAddressesOwn, "Sarovin: Адреса");
T(OlImportCaption, "Импорт/экспорт данных в MS Outlook");
T(OlSelectAll, "Выделить всё");
T(OlExport, "Экспорт");
T(OlImport, "Импорт");
T(OlSettings, "Настройка");
T(OlUpdateAddresses, "Обновлять имеющиеся адреса");
T(OlImportCancel, "Отмена");
T(OlNoAccess, "Внимание ! Не удается получить доступ к Microsoft Outlook. Убедитесь, что Microsoft Outlook установлен.");

// The quotes around the extension are escaped because they belong to the message.
T(WordNoAccess, "Внимание! Невозможно выполнить эту операцию, так как не удалось получить доступ к Microsoft Word 2000\n\rУбедитесь, что Microsoft Word 2000 установлен как редактор документов с расширением \"doc\" по умолчанию.");

T(AttSaveCaption, "Сохранение прикрепленных файлов");
T(AttOpenFile, "Открытие файла:");
// CR LF twice leaves a blank line between the warning and the question that the buttons answer.
T(AttWarning, "Некоторые фалы могут содержать опасные вирусы. Необходимо быть уверенным, что данный файл из проверенного источника.\r\n\r\nЧто вы желаете сделать с данным файлом ?");
T(AttOpen, "Открыть");
T(AttSaveToDisk, "Сохранить на диск");
T(AttOk, "Ok");
T(AttCancel, "Отмена");

#undef T

} // namespace qav::lc
