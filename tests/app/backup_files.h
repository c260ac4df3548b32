// Backup files for the window tests of the Restore page and the open-file mode: an Outlook
// Express backup written by the real engine, and hand-made archives holding only a control file;
// and the lists those pages fill, as text.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QListWidget>

#include "app/CheckListRows.h"
#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/Outlook.h"
#include "platform/prefix.h"
#include "platform/strutil.h"
#include "tests/app/ui_test_support.h"
#include "tests/support/oe_engine.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/outlook_fixture.h"

namespace rtest {

inline const char* const kBackup = "C:\\Backups\\oe.qvx";

inline std::string AppData() {
    return "C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming";
}

// Backs up both identities of the fixture's Outlook Express with the real engine, in a prefix
// of its own, and returns the archive's bytes. `itemTicks`: one tick per item row; empty = all.
// Call it before a window fixture is made: it sets up and resets the engine state itself.
inline std::string OeBackupBytes(const std::vector<bool>& itemTicks = {}) {
    ktest::EngineOnPrefix env;
    EXPECT_FALSE(env.libraryMissing);
    ktest::buildOutlookExpress(env.prefix, ktest::defaultOeInstall(AppData()));
    env.prefix.makeDir("C:\\Backups");
    const engine::TSelectedArray ids = {{true, "Main Identity"}, {true, "Work"}};
    engine::TSelectedArray items;
    const auto& names = engine::ClientItems(engine::ClientOutlookExpress);
    for (size_t k = 0; k < names.size(); ++k)
        items.push_back({itemTicks.empty() || (k < itemTicks.size() && itemTicks[k]), names[k]});
    engine::BackupEmailClient(kBackup, engine::ClientOutlookExpress, ids, items, static_cast<int>(ids.size()),
                              static_cast<int>(items.size()));
    EXPECT_FALSE(engine::Engine().OperationFailed) << engine::Engine().LastErrorText;
    return ktest::readHostFile(env.host(kBackup));
}

// The same for Microsoft Outlook (whose items are not chosen one by one): its default user; the
// item rows' ticks are ignored by the backup.
inline std::string OutlookBackupBytes() {
    ktest::EngineOnPrefix env;
    EXPECT_FALSE(env.libraryMissing);
    ktest::buildOutlook(env.prefix,
                        ktest::defaultOutlookInstall(AppData(), plat::extractFilePath(AppData()) + "Local"));
    env.prefix.makeDir("C:\\Backups");
    const engine::TSelectedArray ids = {{true, engine::outlook::DefaultUser}};
    engine::TSelectedArray items;
    for (const std::string& name : engine::ClientItems(engine::ClientOutlook))
        items.push_back({name == "Accounts Settings" || name == "Address Book", name});
    engine::BackupEmailClient(kBackup, engine::ClientOutlook, ids, items, 1, static_cast<int>(items.size()));
    EXPECT_FALSE(engine::Engine().OperationFailed) << engine::Engine().LastErrorText;
    return ktest::readHostFile(env.host(kBackup));
}

// A ZIP archive at a Windows path of the prefix holding only an "infobak.ini".
inline void WriteControlOnlyBackup(ktest::FixturePrefix& prefix, const std::string& winPath,
                                   const std::string& infobak) {
    ktest::makeZip(prefix.host(winPath), {{"infobak.ini", infobak}});
}

// Rows as "[x] name" (ticked), "[ ] name" (not ticked), disabled rows in round brackets.
inline std::vector<std::string> Rows(const QListWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i) {
        const bool on = CheckRows::RowEnabled(list, i);
        const char* tick = CheckRows::Checked(list, i) ? "x" : " ";
        rows.push_back(std::string(on ? "[" : "(") + tick + (on ? "] " : ") ") + CheckRows::Text(list, i));
    }
    return rows;
}

}  // namespace rtest
