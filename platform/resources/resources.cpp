// Resources of the program's own module, looked up in the table that the
// build compiled into the executable. Every module handle names the program.
#include <deque>
#include <string_view>

#include "platform/resources/resources_table.h"
#include "platform/resources/resources_testing.h"
#include "platform/system/real_calls.h"

namespace {

using platform::detail::ResourceRecord;

struct AddedResource {
    std::u16string type;
    std::vector<unsigned char> bytes;
    ResourceRecord record;
};

// A deque keeps every record at its address while others are added.
std::deque<AddedResource>& addedResources() {
    static std::deque<AddedResource> resources;
    return resources;
}

template <typename Visit>
const ResourceRecord* findRecord(Visit&& matches) {
    for (std::size_t i = 0; i < platform::detail::resourceRecordCount; ++i) {
        if (matches(platform::detail::resourceRecords[i])) return &platform::detail::resourceRecords[i];
    }
    for (const AddedResource& added : addedResources()) {
        if (matches(added.record)) return &added.record;
    }
    return nullptr;
}

const ResourceRecord* recordOf(HRSRC resource) {
    const auto* wanted = reinterpret_cast<const ResourceRecord*>(resource);
    return findRecord([wanted](const ResourceRecord& record) { return &record == wanted; });
}

}  // namespace

HRSRC platform::real::FindResourceW(HMODULE /*module*/, LPCWSTR name, LPCWSTR type) {
    // Types are strings here; an integer type names none of them.
    if (type == nullptr || IS_INTRESOURCE(type)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const std::u16string_view wantedType(type);
    bool typeSeen = false;
    const ResourceRecord* found = findRecord([&](const ResourceRecord& record) {
        if (wantedType != record.type) return false;
        typeSeen = true;
        // Only integer names exist; the name's low 16 bits are the identifier.
        return IS_INTRESOURCE(name) && static_cast<WORD>(reinterpret_cast<UINT_PTR>(name)) == record.id;
    });
    if (found == nullptr) {
        SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<ResourceRecord*>(found));
}

DWORD platform::real::SizeofResource(HMODULE /*module*/, HRSRC resource) {
    const ResourceRecord* record = recordOf(resource);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(record->end - record->begin);
}

HGLOBAL platform::real::LoadResource(HMODULE /*module*/, HRSRC resource) {
    const ResourceRecord* record = recordOf(resource);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The bytes are read-only data of the executable; callers only read them.
    return const_cast<unsigned char*>(record->begin);
}

void platform::testing::addResource(WORD id, const std::u16string& type, std::vector<unsigned char> bytes) {
    AddedResource& added = addedResources().emplace_back();
    added.type = type;
    added.bytes = std::move(bytes);
    added.record =
        ResourceRecord{id, added.type.c_str(), added.bytes.data(), added.bytes.data() + added.bytes.size()};
}

void platform::testing::clearAddedResources() {
    addedResources().clear();
}
