// The Internet Explorer favourites (client code 10, tag "Favorites"): the ".url" shortcut files
// of the user's Favorites folder and its subfolders. Every folder that holds a shortcut is
// stored under an archive folder "Dir" + j; directory.ini maps each back to its place.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"

namespace engine {

void ListFavoritesContents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupFavorites(ClientJob& job);
Outcome RestoreFavorites(ClientJob& job);
Outcome RestoreFavoritesToPath(ClientJob& job);

}  // namespace engine
