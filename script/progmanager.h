#pragma once
// The module manager: the client's cache of parsed script modules, loaded from their text
// or from a compiled token stream, counted by the interpreters and modules that use them.
#include "core/hashtable.h"
#include "script/bytecode.h"
#include <QByteArray>
#include <QHash>
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace qav {

class TScriptRuntime;

// Where module texts come from: the data module's module queries implement it.
class IModuleSource {
public:
    virtual ~IModuleSource() = default;
    // The module's text, deciphered when enciphered; raises EModuleError "Unknown Module"
    // for a missing or Null text.
    virtual QString GetModuleText(int moduleId) = 0;
    // True and the stored compiled stream when one is stored; stream untouched otherwise.
    virtual bool GetModulePCode(int moduleId, QByteArray& stream) = 0;
    // The id of a module by its call name; raises EModuleError "Unknown Module".
    virtual int GetModuleId(const QString& callName) = 0;
    // Writes an edited text back (stored plain).
    virtual void SaveModuleText(int moduleId, const QString& text) = 0;
};

// "Unknown Module" and other failures of the module source.
class EModuleError : public std::exception {
public:
    explicit EModuleError(const QString& msg) : FMessage(msg), FUtf8(msg.toUtf8()) {}
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }
private:
    QString FMessage;
    QByteArray FUtf8;
};

class TModuleInfo;
using ModulePtr = std::shared_ptr<TModuleInfo>;

class TModuleInfo : public std::enable_shared_from_this<TModuleInfo> {
public:
    TModuleInfo(TScriptRuntime& rt, int moduleId);
    ~TModuleInfo();
    // Parses a module text (header entries, function heads, includes, lexems).
    void ParseText(const QString& text);
    // Reads a compiled module; a malformed stream shows the format message and stops reading.
    void LoadFromStream(const QByteArray& stream);

    bool FindFunction(const QString& upperName, const TFuncInfo*& func) const;
    bool HasFunction(const QString& upperName) const;
    void AddUser(const void* user);
    void RemoveUser(const void* user);
    int UserCount() const { return int(FUsers.size()); }
    const QString& GetProgramText() const { return FProgramText; }
    const QString& GetHeaderText() const { return FHeaderText; }
    const std::vector<TIniLexem>& HeaderLexems() const { return FHeaderLexems; }
    const std::vector<ModulePtr>& Includes() const { return FIncludes; }
    QStringList FunctionNames() const;
    int ModuleId() const { return FModuleId; }

private:
    friend class TProgManager;
    void ParseHeader(const QString& header);
    void ParseProgram(const QString& program);
    bool FindFunctionDepth(const QString& upperName, const TFuncInfo*& func, int depth) const;
    // Files a function; false (and the name table's message) when the name is taken.
    bool AddFunction(std::unique_ptr<TFuncInfo> f);

    TScriptRuntime& FRuntime;
    int FModuleId;
    QString FHeaderText;
    QString FProgramText;
    THashList<TFuncInfo> FFunctions{true};
    // Names found before (own or included functions): a module's functions and includes do
    // not change once it is loaded, and calls look the same names up again and again.
    mutable QHash<QString, const TFuncInfo*> FFound;
    std::vector<TIniLexem> FHeaderLexems;
    std::vector<const void*> FUsers;
    std::vector<ModulePtr> FIncludes;
};

class TProgManager {
public:
    explicit TProgManager(TScriptRuntime& rt) : FRuntime(rt) {}
    ~TProgManager();

    // Finds a function of a module, loading the module when absent; user is added to its
    // users. pin keeps the module alive while the caller runs its lexems. upperAlready: the
    // name is upper case (a lexem's) and is not upper-cased again.
    bool FindFunction(const void* user, const QString& funcName, int moduleId,
                      const TFuncInfo*& func, ModulePtr* pin = nullptr, bool upperAlready = false);
    ModulePtr LoadModule(int moduleId);
    void ReleaseInterpreter(const void* interp);
    const std::vector<TIniLexem>& GetModuleHeader(int moduleId);
    // Parses text as module 0 (the workplace body). A module 0 still in use by a running
    // function stays alive until that function returns.
    void AddTextModule(const QString& text);
    // Parses text as module moduleId in place of the cached one (added when absent); running
    // functions keep the old module's lexems until they return. A text that fails to parse
    // raises and leaves the cached module as it was.
    void ReplaceModule(int moduleId, const QString& text);
    void IncludeModule(TModuleInfo& module, int moduleId);
    ModulePtr Find(int moduleId) const;
    int ModuleCount() const { return int(FModules.size()); }
    // Moves whenever a module is loaded, replaced or dropped, or an interpreter stops using
    // modules: a function found at one generation is found alike while it stays.
    static quint64 Generation() { return FGeneration.load(std::memory_order_relaxed); }
    // FindFunction of a module already loaded, never loading one (false when it is absent).
    bool FindLoaded(const void* user, const QString& upperName, int moduleId, const TFuncInfo*& func,
                    ModulePtr* pin);

private:
    static void Changed() { FGeneration.fetch_add(1, std::memory_order_relaxed); }
    inline static std::atomic<quint64> FGeneration{1};
    TScriptRuntime& FRuntime;
    std::vector<std::pair<int, ModulePtr>> FModules; // in load order: includes before includers
    std::vector<int> FLoading;                        // ids being parsed now (include cycles)
};

// The compiled stream layout, for writers (tests and tools): all integers little-endian.
QByteArray WriteModuleStream(const TModuleInfo& module);

} // namespace qav
