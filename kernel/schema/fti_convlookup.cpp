// The stored schema's answers to the C++ interface's object conversion
// (fpiSetConversionLookups, installed at library load): member paths and
// their offsets in a shape, embedded members and base-class parts by name,
// the purge and the post-upgrade mode.
#include "api/fpi_convert.h"
#include "schema/fti_ext.h"
#include "schema/fti_member.h"
#include "schema/fti_number.h"
#include "schema/fti_search.h"
#include "schema/ftm_load.h"
#include "types/ftm.h"

namespace {

/* Room for 12 member ids to start with; ftiFindMemberPath enlarges it. */
constexpr unsigned kPathRoom = 12;

int convFindMemberPath(unsigned type, const char *path, unsigned *kind, unsigned *baseType,
                       int32_t *offset) {
    ftiMemberPath resolved{0, kPathRoom, new unsigned[kPathRoom]};
    unsigned memberId = 0, arraySize = 0;
    int memberKind = 0, memberBase = 0;
    const int found = ftiFindMemberPath(type, path, &memberId, &memberKind, &memberBase,
                                        &arraySize, &resolved);
    int32_t at = -1;
    if (found == 1 && resolved.length > 0) {
        int structType = 0;
        at = ftmFindMemberOffset(type, int(resolved.length), resolved.ids, nullptr, &structType);
    }
    delete[] resolved.ids;
    if (found != 1) return 0;
    *kind = unsigned(memberKind);
    *baseType = unsigned(memberBase);
    *offset = at;
    return 1;
}

int convFindEmbedded(unsigned type, const char *name, int32_t *offset, const ftmEntry **entry) {
    const ftiMemberInfo *info = ftiFindMember(type, name, 1);
    if (info == nullptr || info->descriptor == nullptr) return 0;
    if (info->kind != ftiMemberEMBEDDED) return 2;
    const auto *embedded = static_cast<const ftiEmbeddedDesc *>(info->descriptor);
    if (embedded->isSuperClass()) return 2;
    const ftmEntry *e = ftmFindEntry(embedded->embeddedShape());
    if (e == nullptr) return 0;
    *offset = int32_t(info->offset);
    *entry = e;
    return 1;
}

int convFindBase(unsigned type, const char *name, int32_t *offset, const ftmEntry **entry) {
    unsigned memberId = 0;
    int at = 0;
    ftmEntry *base = nullptr;
    if (ftiFindBase(type, name, &memberId, &at, &base) != 1 || base == nullptr) return 0;
    *offset = at;
    *entry = base;
    return 1;
}

int convPurgeSchema() { return ftiPurgeSchema(); }

const fpiConversionLookups conversionLookups = {convFindMemberPath, convFindEmbedded,
                                                convFindBase, convPurgeSchema,
                                                ftm_set_post_upgrade_mode};

const int registered = (fpiSetConversionLookups(&conversionLookups), 1);

}  // namespace
