#pragma once
// The client's interface texts. One variable per place of use: a text shown in two places is
// held twice, so one use can change without the other. Windows read them when they are
// created; the values are set before any window exists (static initialisation).
#include <QString>

namespace qav::lc {

// Main window: side-bar group menu.
extern QString SbGroupSmallIcons, SbGroupLargeIcons, SbGroupAdd, SbGroupRename, SbGroupRemove, SbGroupCustomize,
    SbGroupReset, SbNewGroupCaption;
// Side-bar item menu.
extern QString SbItemRemove, SbItemRename, SbItemAction, SbItemStartLink, SbItemActivateNode, SbItemDefaultAction;
// Toolbar pop-up additions.
extern QString TbStatusBar, TbCustomize;
// Bar captions.
extern QString BarMainMenu, BarFile, BarContextMenu, BarContextToolbar, BarElo, BarTelephony, BarHubrix;
// Menu and button captions.
extern QString MiFile, MiRefresh, MiResetSettings, MiOptions, MiCloseTab, MiExit, MiBack, MiForward, MiUp, MiView,
    MiLargeIcons, MiList, MiReport, MiSmallIcons, MiFastNavigation, MiDesigner, MiModulesSqlMonitor, MiTreeSqlMonitor,
    MiProfiler, MiHelpMenu, MiHelp, MiAbout, MiElo, MiStart, MiTelephony, MiPhoneAccept, MiPhoneDial, MiPhoneHangUp,
    MiPhoneUnhold, MiPhoneHold, MiPhoneTransfer, MiPhoneSwap, MiPhoneNumber, MiPhoneInit, MiPhonePause, MiHubrix,
    MiHubrixFree, MiHubrixPause, MiHubrixBusy, MiHubrixNoLink, MiAdditional;
// The service link's user-list caption when connected.
extern QString HubrixOnline;
// Command categories.
extern QString CatCommon, CatMenu, CatFile, CatDesigner, CatHelp, CatElo, CatTelephony, CatHubrix;
// Reset questions.
extern QString ResetBarsQuestion, ResetBarsNextStart;
// Tab close error.
extern QString TabCloseError;
// Program block.
extern QString CantConnectDatabase;
// About window caption (its first letter is the Latin capital O).
extern QString AboutCaption;
// Settings dialog.
extern QString CfgCaption, CfgOutgoingMailbox, CfgCheckInterval, CfgIncomingMailboxes, CfgLogin, CfgPassword,
    CfgEloNotInstalled, CfgHubrixPage, CfgHubrixNoConnectMessage, CfgOldPassword, CfgNewPassword, CfgRepeatPassword,
    CfgChangePassword, CfgTelephonyPage, CfgTelephonyNotInstalled, CfgCommonPage, CfgTreeNodesLimit,
    CfgMustSetPassword, CfgFaxPage, CfgOk, CfgCancel, CfgWrongOldPassword, CfgNewPasswordSent, CfgHubrixConnectError;
// ELO setup page.
extern QString EloAllowAccess, EloName, EloPassword, EloArchive, EloClient;
// Module forms.
extern QString FormSaveChangesQuestion;
// Report selection.
extern QString RepUnnamed, RepAddRecord, RepEnterName, RepChoose, RepName, RepAdd, RepEdit, RepDelete, RepOk,
    RepCancel;
// Script debugger watches.
extern QString DbgInspector, DbgVariableName, DbgVariableValue, DbgOk, DbgCancel;
// Grid export.
extern QString ExpExcel, ExpExcelFilter, ExpXml, ExpXmlFilter, ExpHtml, ExpHtmlFilter, ExpText, ExpTextFilter;
// Grid customisation.
extern QString GcColumn, GcCaption, GcVisible, GcSorting, GcAlignment, GcGrouping, GcSummary, GcTotal, GcSortOrder,
    GcGroupOrder, GcNone, GcSum, GcMin, GcMax, GcCount, GcAverage, GcLeft, GcRight, GcCenter, GcUp, GcDown;
// Navigation tree.
extern QString TreeMaxNodesReached, TreeShowAll;
// OLE container.
extern QString OleEnterDocumentName, OleDocument;
// Outlook link and import.
extern QString OlLinkCaption, OlAdd, OlRemove, OlOk, OlCancel, OlPhonesOutlook, OlPhonesOwn, OlAddressesOutlook,
    OlAddressesOwn, OlImportCaption, OlSelectAll, OlExport, OlImport, OlSettings, OlUpdateAddresses, OlImportCancel,
    OlNoAccess;
// Word documents.
extern QString WordNoAccess;
// Saving mail attachments.
extern QString AttSaveCaption, AttOpenFile, AttWarning, AttOpen, AttSaveToDisk, AttOk, AttCancel;

} // namespace qav::lc
