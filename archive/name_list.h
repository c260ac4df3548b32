// The library's side of TSqxFileList and TSqxArcFileList: the names behind the caller's records.
#pragma once
#include "archive/sqx_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sqx {

using NameList = std::vector<std::string>;

void initFileList(TSqxFileList* list);
void doneFileList(TSqxFileList* list);
// The names of an initialised list; nullptr when the record was not initialised by the library.
NameList* fileListNames(TSqxFileList* list);

void initArcFileList(TSqxArcFileList* list);
void doneArcFileList(TSqxArcFileList* list);
// Replaces the listing's chain by nodes holding `names` in order, with their entries' `sizes`.
void setArcFileList(TSqxArcFileList* list, const std::vector<std::string>& names, const std::vector<uint64_t>& sizes);

}  // namespace sqx
