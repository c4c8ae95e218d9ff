// Resources of the program's own module, looked up in the table that the
// build compiled into the executable. Every module handle names the program.
#include <string_view>

#include "platform/detail/injection.h"
#include "platform/resources_table.h"

namespace {

using platform::detail::ResourceRecord;

const ResourceRecord* recordOf(HRSRC resource) {
    const auto* record = reinterpret_cast<const ResourceRecord*>(resource);
    const ResourceRecord* first = platform::detail::resourceRecords;
    const ResourceRecord* last = first + platform::detail::resourceRecordCount;
    for (const ResourceRecord* candidate = first; candidate != last; ++candidate) {
        if (candidate == record) return candidate;
    }
    return nullptr;
}

}  // namespace

HRSRC FindResourceW(HMODULE /*module*/, LPCWSTR name, LPCWSTR type) {
    if (platform::detail::injectedFailure("FindResourceW")) return nullptr;
    // Types are strings here; an integer type names none of them.
    if (type == nullptr || IS_INTRESOURCE(type)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const std::u16string_view wanted(type);
    bool typeSeen = false;
    for (std::size_t i = 0; i < platform::detail::resourceRecordCount; ++i) {
        const ResourceRecord& record = platform::detail::resourceRecords[i];
        if (wanted != record.type) continue;
        typeSeen = true;
        if (IS_INTRESOURCE(name) && static_cast<WORD>(reinterpret_cast<UINT_PTR>(name)) == record.id) {
            return reinterpret_cast<HRSRC>(const_cast<ResourceRecord*>(&record));
        }
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
    if (platform::detail::injectedFailure("SizeofResource")) return 0;
    const ResourceRecord* record = recordOf(resource);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(record->end - record->begin);
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
    if (platform::detail::injectedFailure("LoadResource")) return nullptr;
    const ResourceRecord* record = recordOf(resource);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The bytes are read-only data of the executable; callers only read them.
    return const_cast<unsigned char*>(record->begin);
}
