// Check-list boxes (QListWidget with checkable rows): their rows as the settings store and the
// engine's jobs see them.
#pragma once
#include <string>
#include <vector>

#include "app/Settings.h"
#include "engine/Catalogue.h"

class QListWidget;

namespace CheckRows {

SelectionRows FromNames(const std::vector<std::string>& names);  // all unticked

void Clear(QListWidget* list);
void Add(QListWidget* list, const std::string& text, bool checked = false);
void Set(QListWidget* list, const SelectionRows& rows);  // replaces the rows
SelectionRows Get(const QListWidget* list);

int Count(const QListWidget* list);
bool Checked(const QListWidget* list, int row);
void SetChecked(QListWidget* list, int row, bool checked);
void CheckAll(QListWidget* list, bool enabledOnly = false);
bool RowEnabled(const QListWidget* list, int row);
void SetRowEnabled(QListWidget* list, int row, bool enabled);
std::string Text(const QListWidget* list, int row);

// The rows in order, each with its tick and text, as a job takes them.
engine::TSelectedArray ToSelected(const QListWidget* list);

}  // namespace CheckRows
