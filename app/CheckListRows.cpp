/*
 * Thin helpers between a QListWidget's checkable items and the SelectionRows and
 * engine::TSelectedArray forms. Each row accessor goes through list->item, so out-of-range rows
 * read as unticked, disabled or empty and are ignored by the setters. Set rebuilds every row
 * through Add.
 */
#include "app/CheckListRows.h"

#include <QListWidget>

namespace CheckRows {

SelectionRows FromNames(const std::vector<std::string>& names) {
    SelectionRows rows;
    rows.reserve(names.size());
    for (const std::string& n : names)
        rows.push_back({n, false});
    return rows;
}

void Clear(QListWidget* list) {
    list->clear();
}

void Add(QListWidget* list, const std::string& text, bool checked) {
    // Created with the list as parent, so the list owns the item and clear() deletes it.
    auto* item = new QListWidgetItem(QString::fromStdString(text), list);
    // Replacing all the flags makes every new row enabled, checkable and selectable.
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void Set(QListWidget* list, const SelectionRows& rows) {
    list->clear();
    for (const SelectionRow& r : rows)
        Add(list, r.Name, r.Checked);
}

SelectionRows Get(const QListWidget* list) {
    SelectionRows rows;
    for (int i = 0; i < list->count(); ++i)
        rows.push_back({Text(list, i), Checked(list, i)});
    return rows;
}

int Count(const QListWidget* list) {
    return list->count();
}

bool Checked(const QListWidget* list, int row) {
    const QListWidgetItem* item = list->item(row);
    return item && item->checkState() == Qt::Checked;
}

void SetChecked(QListWidget* list, int row, bool checked) {
    if (QListWidgetItem* item = list->item(row))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CheckAll(QListWidget* list, bool enabledOnly) {
    for (int i = 0; i < list->count(); ++i)
        if (!enabledOnly || RowEnabled(list, i))
            SetChecked(list, i, true);
}

bool RowEnabled(const QListWidget* list, int row) {
    const QListWidgetItem* item = list->item(row);
    return item && (item->flags() & Qt::ItemIsEnabled);
}

void SetRowEnabled(QListWidget* list, int row, bool enabled) {
    if (QListWidgetItem* item = list->item(row)) {
        Qt::ItemFlags f = item->flags();
        // Only the enabled flag changes; the checkable flag and the tick are kept.
        item->setFlags(enabled ? (f | Qt::ItemIsEnabled) : (f & ~Qt::ItemIsEnabled));
    }
}

std::string Text(const QListWidget* list, int row) {
    const QListWidgetItem* item = list->item(row);
    return item ? item->text().toStdString() : std::string();
}

engine::TSelectedArray ToSelected(const QListWidget* list) {
    engine::TSelectedArray rows;
    for (int i = 0; i < list->count(); ++i)
        rows.push_back({Checked(list, i), Text(list, i)});
    return rows;
}

}  // namespace CheckRows
