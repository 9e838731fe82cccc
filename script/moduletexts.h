#pragma once
// Module texts as the database stores them: the cipher of enciphered texts, a module source
// over the module tables of an SQLite file, and the argument lists of class functions.
#include "script/components.h"
#include "script/progmanager.h"
#include <QByteArray>
#include <memory>
#include <optional>


namespace qav {

class IniFile;

// Deciphers module texts stored enciphered (they begin with "="): Twofish with a 256-bit key
// in 8-bit cipher feedback; the initialisation vector is the encryption, under the key, of
// 16 bytes of value 255, and every text starts from it. The client only deciphers.
class TModuleCipher {
public:
    // The setting that holds the key: [Modules] CipherKey of the program's settings file,
    // 64 hexadecimal digits. There is no key built into the program.
    static constexpr const char* SettingSection = "Modules";
    static constexpr const char* SettingKey = "CipherKey";

    TModuleCipher() = default;
    explicit TModuleCipher(const QByteArray& key32) { SetKey(key32); }
    // False (and no key) unless key is 32 bytes.
    bool SetKey(const QByteArray& key);
    bool SetKeyHex(const QString& hex);
    bool LoadKey(const IniFile& settings);
    bool HasKey() const { return FKey.size() == 32; }

    // All bytes of stored (the leading "=" included) deciphered; the plain text runs to the
    // first zero byte. Raises EModuleError without a key.
    QByteArray Decipher(const QByteArray& stored) const;
    QString DecipherModuleText(const QByteArray& stored) const;
    static bool IsEnciphered(const QByteArray& stored) { return stored.startsWith('='); }

private:
    QByteArray FKey;
};

// FuncParam: one variable per parameter of params, then of defaults for names not yet
// there; a macro entry ("<%...%>") gives Null. The caller owns the list.
TQAVList* MergeParams(const QString& params, const QString& defaults);

// The first row of the class-function query, as far as the argument list needs it.
struct ClassFunctionRow {
    QString FuncName, FuncId, MenuId, ParamsTree, AllParamsTree, FuncCallName;
};
// Cuts "class.type.name" into its three words (leading dots skipped, a run of dots one
// separator); false when the class word is empty.
bool SplitQualifiedName(const QString& qualified, QString& cls, QString& type, QString& name);
// The list "Arguments" of a class function from its words, its row (empty when there was
// none) and the caller's parameter text.
TQAVList* BuildClassFunctionArgs(const QString& cls, const QString& type, const QString& name,
                                 const ClassFunctionRow& row, const QString& params);

// Module texts from the module tables through the data layer (any engine it opens).
// Every value reaches the statements as a parameter.
class TADOConnection;
class TADOQuery;
class TAdoModuleSource : public IModuleSource {
public:
    // The connection stays the caller's.
    explicit TAdoModuleSource(TADOConnection* connection, TModuleCipher cipher = TModuleCipher());
    // The data module's prepared module queries (text, compiled stream, id by call name,
    // update); when set they serve the module texts in place of statements of the source's own.
    struct ModuleQueries {
        TADOQuery* Text = nullptr;
        TADOQuery* PCode = nullptr;
        TADOQuery* Id = nullptr;
        TADOQuery* Update = nullptr;
    };
    void SetModuleQueries(const ModuleQueries& queries) { FQueries = queries; }
    QString GetModuleText(int moduleId) override;
    bool GetModulePCode(int moduleId, QByteArray& stream) override;
    int GetModuleId(const QString& callName) override;
    void SaveModuleText(int moduleId, const QString& text) override;
    std::optional<QByteArray> ModuleBody(int moduleId);
    TQAVList* GetClassFunctionArgs(const QString& qualifiedName, const QString& params, const QString& databaseType);
    TModuleCipher& Cipher() { return FCipher; }

private:
    TADOConnection* FConnection;
    TModuleCipher FCipher;
    ModuleQueries FQueries;
};

} // namespace qav
