#include "engine/clients/Clients.h"

#include "engine/clients/Eudora.h"
#include "engine/clients/Favorites.h"
#include "engine/clients/IncrediMail.h"
#include "engine/clients/Netscape4.h"
#include "engine/clients/Netscape6.h"
#include "engine/clients/Opera6.h"
#include "engine/clients/Opera7.h"
#include "engine/clients/Outlook.h"
#include "engine/clients/OutlookExpress.h"
#include "engine/clients/PegasusMail.h"
#include "engine/clients/PocoMail.h"
#include "engine/clients/TheBat.h"

namespace engine {

namespace {

// One line per built client module; `true` at the end marks the clients whose restore writes
// Wine's hives. Listed explicitly: the engine is a static library, so
// modules that registered themselves from static initialisers would be dropped by the linker.
std::vector<ClientRoutines> initialTable() {
    return {
        {ClientOutlookExpress, ListOutlookExpressContents, BackupOutlookExpress, RestoreOutlookExpress,
         RestoreOutlookExpressToPath, true},
        {ClientEudora, ListEudoraContents, BackupEudora, RestoreEudora, RestoreEudoraToPath},
        {ClientFavorites, ListFavoritesContents, BackupFavorites, RestoreFavorites, RestoreFavoritesToPath},
        {ClientPegasusMail, ListPegasusMailContents, BackupPegasusMail, RestorePegasusMail, RestorePegasusMailToPath,
         true},
        {ClientTheBat, ListTheBatContents, BackupTheBat, RestoreTheBat, RestoreTheBatToPath, true},
        {ClientOutlook, ListOutlookContents, BackupOutlook, RestoreOutlook, RestoreOutlookToPath, true},
        {ClientIncrediMail, ListIncrediMailContents, BackupIncrediMail, RestoreIncrediMail, RestoreIncrediMailToPath,
         true},
        {ClientNetscape4, ListNetscape4Contents, BackupNetscape4, RestoreNetscape4, RestoreNetscape4ToPath, true},
        {ClientMozilla, ListMozillaContents, BackupMozilla, RestoreMozilla, RestoreMozillaToPath},
        {ClientPocoMail2, ListPocoMail2Contents, BackupPocoMail, RestorePocoMail, RestorePocoMailToPath},
        {ClientPocoMail3, ListPocoMail3Contents, BackupPocoMail, RestorePocoMail, RestorePocoMailToPath},
        {ClientPocoMail2PE, ListPocoMail2PEContents, BackupPocoMail, RestorePocoMail, RestorePocoMailToPath},
        {ClientOpera6, ListOpera6Contents, BackupOpera6, RestoreOpera6, RestoreOpera6ToPath},
        {ClientOpera7, ListOpera7Contents, BackupOpera7, RestoreOpera7, RestoreOpera7ToPath},
    };
}

}  // namespace

std::vector<ClientRoutines>& ClientRoutineTable() {
    static std::vector<ClientRoutines> table = initialTable();
    return table;
}

const ClientRoutines* FindClientRoutines(TClientCode code) {
    for (const ClientRoutines& r : ClientRoutineTable())
        if (r.code == code)
            return &r;
    return nullptr;
}

}  // namespace engine
