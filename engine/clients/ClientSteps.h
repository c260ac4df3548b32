// The steps every client module shares, one file per topic under steps/: names and folders from a
// backup file, registry values and .reg files, the paths a restore brings back, the archive steps
// of a backup and a restore, listings, and the control, settings and text files a job reads.
// Client modules include this door only.
#pragma once
#include "engine/clients/steps/Archive.h"
#include "engine/clients/steps/ImportedPaths.h"
#include "engine/clients/steps/Listings.h"
#include "engine/clients/steps/NamesAndFolders.h"
#include "engine/clients/steps/RegFiles.h"
#include "engine/clients/steps/Settings.h"
