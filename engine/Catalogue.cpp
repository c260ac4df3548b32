/*
 * Holds the fixed table of supported mail clients and answers lookups on it, and detects from
 * Wine's registry and the AppData folder which clients and versions are present. The table is
 * built once, on the first call to AllClients, and every lookup is a linear scan over it in table
 * order, so FindClient pointers and ClientItems references stay valid for the life of the program.
 * Family entries (7, 8, 9) carry an empty tag and no items, and each version entry names its
 * family, which FamilyOf reads back. Detection never touches the table: it reads registry keys and
 * values, and GetInstalledVersions fills the caller's array through putVersion.
 */
#include "engine/Catalogue.h"

#include "engine/clients/Clients.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"

namespace engine {

namespace {

using namespace item;

std::vector<ClientInfo> buildCatalogue() {
    // Each version entry gets its own copy of these shared lists, so a family's versions always
    // list the same items in the same order.
    const std::vector<std::string> poco = {AccountsSettings, MailFolders, Filters, Signatures, AddressBook, Scripts};
    const std::vector<std::string> opera = {AccountsSettings, MailFolders, Filters, Signatures, AddressBook};
    const std::vector<std::string> netscape = {AccountsSettings, MailFolders, Filters, AddressBook};
    return {
        {ClientOutlookExpress,
         "Outlook Express",
         "OutlookExpress",
         {AccountsSettings, MailFolders, Signatures, MessageRules, AddressBook, Stationery},
         true},
        {ClientOutlook,
         "Microsoft Outlook",
         "Outlook",
         {AccountsSettings, MailFolders, PersonalStore, MessageRules, AddressBook, Signatures},
         false},
        {ClientEudora, "Eudora", "Eudora", {AccountsSettings, MailFolders, Filters, Signatures, AddressBook}, true},
        {ClientIncrediMail,
         "IncrediMail",
         "IncrediMail",
         {AccountsSettings, MailFolders, MessageRules, AddressBook, Stationery},
         true},
        {ClientPegasusMail,
         "Pegasus Mail",
         "PegasusMail",
         {AccountsSettings, MailFolders, Signatures, AddressBook},
         false},
        {ClientTheBat, "The Bat!", "TheBat", {AccountsSettings, MailFolders, Filters, AddressBook}, true},
        {ClientPocoMailFamily, "PocoMail", "", {}, false},
        {ClientPocoMail2, "PocoMail 2.x", "PocoMail2", poco, true, ClientPocoMailFamily},
        {ClientPocoMail3, "PocoMail 3.x", "PocoMail3", poco, true, ClientPocoMailFamily},
        {ClientPocoMail2PE, "PocoMail 2.x PE", "PocoMail20", poco, true, ClientPocoMailFamily},
        {ClientOperaFamily, "Opera", "", {}, false},
        {ClientOpera6, "Opera 6.x", "Opera", opera, true, ClientOperaFamily},
        {ClientOpera7, "Opera 7.x", "Opera7", opera, false, ClientOperaFamily},
        {ClientNetscapeFamily, "Netscape", "", {}, false},
        {ClientNetscape4, "Netscape 4.x", "Netscape4", netscape, false, ClientNetscapeFamily},
        {ClientMozilla, "Netscape 6.x/7.x", "Netscape", netscape, false, ClientNetscapeFamily},
        {ClientFavorites, "Internet Explorer Favorites", "Favorites", {Favorites}, true},
    };
}

// A function-local static gives ClientItems an empty vector to return by reference for unknown
// codes without it dangling.
const std::vector<std::string>& noItems() {
    static const std::vector<std::string> none;
    return none;
}

bool hkcuKeyExists(const std::string& path) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    return reg.keyExists(path);
}

// An installer's key of the local machine, also where a 32-bit installer puts it in a 64-bit
// prefix (the client routines read it in both places too).
bool hklmInstallerKeyExists(const std::string& path) {
    plat::Registry reg(plat::RegRoot::LocalMachine);
    return reg.openKeyReadOnlyAnyView(path);
}

// Writes at index count and grows the vector only when it is too short, so entries past count in a
// longer vector are kept. For example, an empty vector with count 0 is resized to 1 and gets
// versions[0], and count becomes 1.
void putVersion(TVersionArray& versions, uint8_t& count, const char* caption, TClientCode code) {
    if (versions.size() <= count)
        versions.resize(count + 1u);
    versions[count] = TVersionEntry{caption, code};
    ++count;
}

// The order of the checks is the order of the entries, so 3.x always comes before 2.x and 2.x PE;
// n is at most 3.
uint8_t GetPocoMailVersions(TVersionArray& versions) {
    uint8_t n = 0;
    if (hkcuKeyExists("\\Software\\Poco Systems Inc"))
        putVersion(versions, n, "3.x", ClientPocoMail3);
    if (hkcuKeyExists("\\Software\\Poco\\Mail"))
        putVersion(versions, n, "2.x", ClientPocoMail2);
    // The PE edition is found only by its uninstall key under the local machine, looked up in
    // either registry view.
    if (hklmInstallerKeyExists("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pocomail2moe_is1"))
        putVersion(versions, n, "2.x PE", ClientPocoMail2PE);
    return n;
}

uint8_t GetOperaVersions(TVersionArray& versions) {
    uint8_t n = 0;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    // Both values are read from the same key, so a missing key means neither version is listed.
    if (!reg.openKeyReadOnly("Software\\Opera Software"))
        return 0;
    if (reg.valueExists("Last CommandLine v2"))
        putVersion(versions, n, "7.x", ClientOpera7);
    if (reg.valueExists("Last CommandLine"))
        putVersion(versions, n, "6.x", ClientOpera6);
    return n;
}

uint8_t GetNetscapeVersions(TVersionArray& versions) {
    uint8_t n = 0;
    const std::string appData = plat::shellFolder("AppData");
    // Without an AppData folder the path would be relative; there is nothing to find then.
    if (!appData.empty() && plat::fileExists(appData + "\\Mozilla\\registry.dat"))
        putVersion(versions, n, "6.x/7.x", ClientMozilla);
    if (hkcuKeyExists("\\Software\\Netscape\\Netscape Navigator"))
        putVersion(versions, n, "4.x", ClientNetscape4);
    return n;
}

}  // namespace

// Built once on first use; C++ guarantees the initialisation of a local static runs once even with
// concurrent callers.
const std::vector<ClientInfo>& AllClients() {
    static const std::vector<ClientInfo> catalogue = buildCatalogue();
    return catalogue;
}

// The first entry with the code wins; 0, 11 and codes not in the table give nullptr.
const ClientInfo* FindClient(TClientCode code) {
    for (const ClientInfo& c : AllClients())
        if (c.code == code)
            return &c;
    return nullptr;
}

std::string ClientTag(TClientCode code) {
    const ClientInfo* c = FindClient(code);
    return c ? c->tag : "";
}

TClientCode ClientCodeFromTag(const std::string& tag) {
    // Family entries have an empty tag, so without this check an empty tag would match the
    // PocoMail family entry.
    if (tag.empty())
        return ClientNone;
    for (const ClientInfo& c : AllClients())
        if (tag == c.tag)
            return c.code;
    return ClientNone;
}

const std::vector<std::string>& ClientItems(TClientCode code) {
    const ClientInfo* c = FindClient(code);
    return c ? c->items : noItems();
}

bool ItemsOneByOne(TClientCode code) {
    const ClientInfo* c = FindClient(code);
    return c && c->itemsOneByOne;
}

bool IsFamilyCode(TClientCode code) {
    return code == ClientPocoMailFamily || code == ClientOperaFamily || code == ClientNetscapeFamily;
}

bool ListClientContents(TClientCode code, std::vector<std::string>& identities, std::vector<std::string>& items) {
    const ClientInfo* c = FindClient(code);
    // Family codes have catalogue entries but never list anything themselves.
    if (!c || IsFamilyCode(code))
        return false;
    const ClientRoutines* r = FindClientRoutines(code);
    if (!r || !r->list)
        return false;  // a client whose module is not built yet: no routine
    r->list(identities, items);
    return c->itemsOneByOne;
}

TClientCode FamilyOf(TClientCode code) {
    const ClientInfo* c = FindClient(code);
    return c ? c->family : ClientNone;
}

uint8_t GetInstalledVersions(TClientCode family, TVersionArray& versions) {
    switch (family) {
        case ClientPocoMailFamily:
            return GetPocoMailVersions(versions);
        case ClientOperaFamily:
            return GetOperaVersions(versions);
        case ClientNetscapeFamily:
            return GetNetscapeVersions(versions);
        default:
            return 0;
    }
}

// The default value of the key is compared whole, after lowering its case, against these names.
// "poco" therefore matches only a value that is exactly "poco".
TClientCode GetDefaultClient() {
    static const std::pair<const char*, TClientCode> names[] = {
        {"outlook express", 1}, {"microsoft outlook", 2}, {"eudora", 3}, {"incredimail", 4},
        {"pegasus mail", 5},    {"the bat!", 6},          {"poco", 7},   {"opera", 8},
        {"netscape", 9},
    };
    // A 32-bit mail program names itself in the 32-bit view, beside Wine's own default.
    for (const plat::RegKeyPath& v :
         plat::installerKeyViews(plat::RegRoot::LocalMachine, "\\software\\clients\\mail")) {
        plat::Registry reg(v.root);
        // Each registry view is tried in turn. A view without the key, or with a name not in the
        // table, moves on to the next view, and the first name that matches wins.
        if (!reg.openKeyReadOnly(v.path))
            continue;
        // An empty value name reads the key's default value; a missing value compares as "".
        const std::string lower = plat::lowerAscii(reg.readString("").value_or(""));
        for (const auto& [text, code] : names)
            if (lower == text)
                return code;
    }
    return ClientNone;
}

// Favorites belong to Internet Explorer and always count as installed.
bool IsClientInstalled(TClientCode code) {
    if (code == ClientFavorites)
        return true;
    static const char* const search[] = {"outlook express", "microsoft outlook", "eudora", "incredimail",
                                         "pegasus mail",    "the bat",           "poco",   "opera",
                                         "netscape"};
    // Only family codes 1..9 have a search text, so this bound keeps search[code - 1] within the
    // array; version codes such as 72 give false.
    if (code < 1 || code > 9)
        return false;
    const std::string text = search[code - 1];
    // Installers register their client in both views; a 32-bit one in the 32-bit view.
    for (const std::string& sub : plat::installerSubkeyNames(plat::RegRoot::LocalMachine, "\\software\\clients\\mail"))
        if (plat::lowerAscii(sub).find(text) != std::string::npos)
            return true;
    // Only PocoMail, Pegasus Mail and Opera have a second way to be found; every other client
    // without a subkey match counts as not installed.
    switch (code) {
        case ClientPocoMailFamily:
            return hkcuKeyExists("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pocomail2moe_is1") ||
                   hkcuKeyExists("\\software\\poco") || hkcuKeyExists("\\Software\\Poco Systems Inc");
        case ClientPegasusMail:
            return hklmInstallerKeyExists("\\SOFTWARE\\Classes\\software\\pegasus mail");
        case ClientOperaFamily:
            return hkcuKeyExists("\\Software\\Opera Software");
        default:
            return false;
    }
}

}  // namespace engine
