/*
 * Builds the table of client rows once, on first use, and looks rows up by client code.
 * ClientRoutineTable hands out the one mutable vector, so any change made through it shows in
 * every later lookup. FindClientRoutines scans that vector in order and returns a pointer into its
 * storage. Adding rows can move that storage, so a pointer from an earlier lookup should not be
 * kept across a change to the table.
 */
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

// One row per built client module. Listed explicitly: the engine is a static library, so
// modules that registered themselves from static initialisers would be dropped by the linker.
std::vector<ClientRoutines> initialTable() {
    // Designated initialisers must name fields in the order ClientRoutines declares them. Any
    // field a row leaves out keeps its default: a null routine, false or an empty list. The
    // ClientPocoMail2, ClientPocoMail3 and ClientPocoMail2PE rows differ only in code and list
    // routine; they share one backup, restore and settings rule set. Only the ClientNetscape4 row
    // fills fixedNames.inWindowsFolder.
    return {
        {.code = ClientOutlookExpress,
         .list = ListOutlookExpressContents,
         .backup = BackupOutlookExpress,
         .restore = RestoreOutlookExpress,
         .restoreToPath = RestoreOutlookExpressToPath,
         .restoreWritesWineHives = true},
        {.code = ClientEudora,
         .list = ListEudoraContents,
         .backup = BackupEudora,
         .restore = RestoreEudora,
         .restoreToPath = RestoreEudoraToPath,
         .judgedSettings = EudoraSettingsFiles()},
        {.code = ClientFavorites,
         .list = ListFavoritesContents,
         .backup = BackupFavorites,
         .restore = RestoreFavorites,
         .restoreToPath = RestoreFavoritesToPath},
        {.code = ClientPegasusMail,
         .list = ListPegasusMailContents,
         .backup = BackupPegasusMail,
         .restore = RestorePegasusMail,
         .restoreToPath = RestorePegasusMailToPath,
         .restoreWritesWineHives = true,
         .listFiles = {pegasus::UserListFile},
         .judgedSettings = PegasusMailSettingsFiles()},
        {.code = ClientTheBat,
         .list = ListTheBatContents,
         .backup = BackupTheBat,
         .restore = RestoreTheBat,
         .restoreToPath = RestoreTheBatToPath,
         .restoreWritesWineHives = true,
         .judgedSettings = TheBatSettingsFiles()},
        {.code = ClientOutlook,
         .list = ListOutlookContents,
         .backup = BackupOutlook,
         .restore = RestoreOutlook,
         .restoreToPath = RestoreOutlookToPath,
         .restoreWritesWineHives = true},
        {.code = ClientIncrediMail,
         .list = ListIncrediMailContents,
         .backup = BackupIncrediMail,
         .restore = RestoreIncrediMail,
         .restoreToPath = RestoreIncrediMailToPath,
         .restoreWritesWineHives = true},
        // Netscape's registry of profiles lives in the Windows folder; its preference files are
        // scripts by name.
        {.code = ClientNetscape4,
         .list = ListNetscape4Contents,
         .backup = BackupNetscape4,
         .restore = RestoreNetscape4,
         .restoreToPath = RestoreNetscape4ToPath,
         .restoreWritesWineHives = true,
         .fixedNames = {.inWindowsFolder = {netscape4::ProfileListFile},
                        .programKinds = {netscape4::PrefsFiles[0], netscape4::PrefsFiles[1]}},
         .settingsFiles = {netscape4::ProfileListFile},
         .judgedSettings = Netscape4SettingsFiles()},
        {.code = ClientMozilla,
         .list = ListMozillaContents,
         .backup = BackupMozilla,
         .restore = RestoreMozilla,
         .restoreToPath = RestoreMozillaToPath,
         .fixedNames = {.programKinds = {mozilla::PrefsFile}},
         .listFiles = {mozilla::ProfileListFile},
         .judgedSettings = MozillaSettingsFiles()},
        {.code = ClientPocoMail2,
         .list = ListPocoMail2Contents,
         .backup = BackupPocoMail,
         .restore = RestorePocoMail,
         .restoreToPath = RestorePocoMailToPath,
         .settingsFiles = {pocomail::SettingsFile},
         .judgedSettings = PocoMailSettingsFiles()},
        {.code = ClientPocoMail3,
         .list = ListPocoMail3Contents,
         .backup = BackupPocoMail,
         .restore = RestorePocoMail,
         .restoreToPath = RestorePocoMailToPath,
         .settingsFiles = {pocomail::SettingsFile},
         .judgedSettings = PocoMailSettingsFiles()},
        {.code = ClientPocoMail2PE,
         .list = ListPocoMail2PEContents,
         .backup = BackupPocoMail,
         .restore = RestorePocoMail,
         .restoreToPath = RestorePocoMailToPath,
         .settingsFiles = {pocomail::SettingsFile},
         .judgedSettings = PocoMailSettingsFiles()},
        {.code = ClientOpera6,
         .list = ListOpera6Contents,
         .backup = BackupOpera6,
         .restore = RestoreOpera6,
         .restoreToPath = RestoreOpera6ToPath,
         .settingsFiles = {opera6::AccountFile},
         .listFiles = {opera6::AccountListFile},
         .judgedSettings = Opera6SettingsFiles()},
        {.code = ClientOpera7,
         .list = ListOpera7Contents,
         .backup = BackupOpera7,
         .restore = RestoreOpera7,
         .restoreToPath = RestoreOpera7ToPath,
         .judgedSettings = Opera7SettingsFiles()},
    };
}

}  // namespace

// The function-local static is built from initialTable on the first call only, and C++ runs that
// initialisation once even with concurrent first callers. Every later call returns the same
// vector, including whatever a test has added or replaced in it.
std::vector<ClientRoutines>& ClientRoutineTable() {
    static std::vector<ClientRoutines> table = initialTable();
    return table;
}

// The first row whose code matches wins, so if a code appeared twice the later row would never be
// found. A code with no row gives nullptr; that includes ClientNone, since every row sets its
// code.
const ClientRoutines* FindClientRoutines(TClientCode code) {
    for (const ClientRoutines& r : ClientRoutineTable())
        if (r.code == code)
            return &r;
    return nullptr;
}

}  // namespace engine
