/*
 * Ties the caller's C list records to library memory. A TSqxFileList carries a pointer to a heap
 * name vector in its Opaque bytes, and each lookup checks that pointer against a mutex-guarded set
 * of live lists, so a record never initialised or already released yields nullptr. A
 * TSqxArcFileList owns a malloc'd node chain and size array, marked by Reserved2 pointing at the
 * record itself.
 */
#include "archive/name_list.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace sqx {
namespace {

// Lists handed out and not yet released, so that a record the library never initialised (or
// already released) is recognised instead of followed.
std::mutex gMutex;
std::unordered_set<NameList*>& liveLists() {
    static std::unordered_set<NameList*> s;
    return s;
}

NameList* stored(const TSqxFileList* list) {
    NameList* p = nullptr;
    // The pointer must fit in the 12 opaque bytes; store zeroes the rest.
    static_assert(sizeof p <= sizeof list->Opaque);
    std::memcpy(&p, list->Opaque, sizeof p);
    return p;
}

void store(TSqxFileList* list, NameList* p) {
    std::memset(list->Opaque, 0, sizeof list->Opaque);
    std::memcpy(list->Opaque, &p, sizeof p);
}

void freeChain(TSqxListNode* n) {
    while (n != nullptr) {
        TSqxListNode* next = n->Next;
        std::free(n);
        n = next;
    }
}

}  // namespace

void initFileList(TSqxFileList* list) {
    if (list == nullptr)
        return;
    auto* names = new NameList;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        liveLists().insert(names);
    }
    store(list, names);
}

void doneFileList(TSqxFileList* list) {
    if (list == nullptr)
        return;
    NameList* p = stored(list);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // An unknown or already released pointer is not deleted, so a second release does nothing;
        // the record is cleared either way.
        if (p == nullptr || liveLists().erase(p) == 0)
            p = nullptr;
    }
    delete p;
    store(list, nullptr);
}

NameList* fileListNames(TSqxFileList* list) {
    if (list == nullptr)
        return nullptr;
    NameList* p = stored(list);
    std::lock_guard<std::mutex> lock(gMutex);
    return liveLists().count(p) ? p : nullptr;
}

// Reserved2 points at the record itself while the chain in Head and the sizes belong to the
// library.
void initArcFileList(TSqxArcFileList* list) {
    if (list == nullptr)
        return;
    list->Sizes = nullptr;
    list->Head = nullptr;
    list->Reserved2 = list;
}

void doneArcFileList(TSqxArcFileList* list) {
    if (list == nullptr)
        return;
    // The mark holds only for the very record initialised here, so a copy of a record or one never
    // initialised frees nothing.
    if (list->Reserved2 == list) {
        freeChain(list->Head);
        std::free(const_cast<uint64_t*>(list->Sizes));
    }
    list->Head = nullptr;
    list->Sizes = nullptr;
    list->Reserved2 = nullptr;
}

void setArcFileList(TSqxArcFileList* list, const std::vector<std::string>& names, const std::vector<uint64_t>& sizes) {
    if (list->Reserved2 == list) {
        freeChain(list->Head);
        std::free(const_cast<uint64_t*>(list->Sizes));
    }
    list->Head = nullptr;
    list->Sizes = nullptr;
    list->Reserved2 = list;
    TSqxListNode** tail = &list->Head;
    size_t made = 0;
    for (const std::string& name : names) {
        // Each node is sized for the name and its terminator after Next, since EntryText is the
        // record's last field.
        auto* node = static_cast<TSqxListNode*>(std::malloc(offsetof(TSqxListNode, EntryText) + name.size() + 1));
        if (node == nullptr)
            break;
        node->Next = nullptr;
        std::memcpy(reinterpret_cast<char*>(node) + offsetof(TSqxListNode, EntryText), name.c_str(), name.size() + 1);
        *tail = node;
        tail = &node->Next;
        ++made;
    }
    // A size for every node made, or none at all.
    if (made > 0 && sizes.size() >= made) {
        if (auto* copy = static_cast<uint64_t*>(std::malloc(made * sizeof(uint64_t)))) {
            std::memcpy(copy, sizes.data(), made * sizeof(uint64_t));
            list->Sizes = copy;
        }
    }
}

}  // namespace sqx
