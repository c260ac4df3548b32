// The catalogue of supported mail clients: codes, backup tags, fixed item lists, and the
// detection routines the main window uses to build its client trees.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// An integer naming a mail client. Families 7, 8 and 9 only name a family in the client trees
// and on the command line; listings, backups and restores work on the version codes.
using TClientCode = int32_t;

enum : TClientCode {
    ClientNone = 0,
    ClientOutlookExpress = 1,
    ClientOutlook = 2,
    ClientEudora = 3,
    ClientIncrediMail = 4,
    ClientPegasusMail = 5,
    ClientTheBat = 6,
    ClientPocoMailFamily = 7,
    ClientOperaFamily = 8,
    ClientNetscapeFamily = 9,
    ClientFavorites = 10,
    ClientPocoMail2 = 72,
    ClientPocoMail3 = 73,
    ClientPocoMail2PE = 720,
    ClientOpera6 = 86,
    ClientOpera7 = 87,
    ClientNetscape4 = 94,
    ClientMozilla = 967,
};

// One row of a check list handed to a job. Item row k always stands for the k-th entry of the
// client's fixed item list; identity row k for the k-th identity row the caller listed.
struct selected {
    bool Checked = false;
    std::string Name;
};
// Grows as needed (the original fixed 20 rows are no limit here).
using TSelectedArray = std::vector<selected>;

// One installed version of a client family.
struct TVersionEntry {
    std::string Caption;
    TClientCode Code = ClientNone;
};
using TVersionArray = std::vector<TVersionEntry>;

// The fixed item names, written exactly as backups record them in [Items].
namespace item {
inline constexpr const char* AccountsSettings = "Accounts Settings";
inline constexpr const char* MailFolders = "Mail Folders";
inline constexpr const char* Signatures = "Signatures";
inline constexpr const char* MessageRules = "Message Rules";
inline constexpr const char* AddressBook = "Address Book";
inline constexpr const char* Stationery = "Stationery";
inline constexpr const char* PersonalStore = "Personal Store";
inline constexpr const char* Filters = "Filters";
inline constexpr const char* Scripts = "Scripts";
inline constexpr const char* Favorites = "Favorites";
}  // namespace item

// One client of the catalogue. Family codes carry no tag and no items.
struct ClientInfo {
    TClientCode code;
    const char* name;                 // e.g. "Outlook Express"
    const char* tag;                  // [Backup] EmailClient of its backups; "" for a family
    std::vector<std::string> items;   // fixed item list, index k = item row k
    bool itemsOneByOne;               // false: the routines ignore item ticks
    TClientCode family = ClientNone;  // the family a version belongs to (7, 8, 9), else none
};

// The catalogue entry of a code, or nullptr when the code names no client (0, 11 and up...).
const ClientInfo* FindClient(TClientCode code);
// Every entry, in the order of the catalogue table.
const std::vector<ClientInfo>& AllClients();

std::string ClientTag(TClientCode code);  // "" for families and non-clients
// Exact comparison with case; 0 when no tag matches.
TClientCode ClientCodeFromTag(const std::string& tag);
// The client's fixed item names; empty for families and non-clients.
const std::vector<std::string>& ClientItems(TClientCode code);
bool ItemsOneByOne(TClientCode code);  // false for families and non-clients
bool IsFamilyCode(TClientCode code);   // 7, 8, 9
// The family of a client version (PocoMail 3.x -> PocoMail); ClientNone for every other code.
TClientCode FamilyOf(TClientCode code);

// Appends the identity names of the installed client and its item names (item-list order) to
// the caller's lists, and returns whether items can be chosen one by one. Families, codes that
// are no client and clients whose module is not built append nothing and return false.
// Callers clear the lists first.
bool ListClientContents(TClientCode code, std::vector<std::string>& identities, std::vector<std::string>& items);

// For family 7, 8 or 9: writes one entry per installed version into versions[0..n-1] (growing
// the vector when it is shorter) and returns n (0 to 3). Any other code: returns 0 and leaves
// the vector untouched.
uint8_t GetInstalledVersions(TClientCode family, TVersionArray& versions);

// The system's default mail client as a family code 1..9, or 0.
TClientCode GetDefaultClient();
// Whether the client of family code 1..10 is registered on the system.
bool IsClientInstalled(TClientCode code);

}  // namespace engine
