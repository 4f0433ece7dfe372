// A replica view built in a test or benchmark: its header (file 7,
// database 9) and its partitions, owned together so that the argument
// record points at live entries.
#pragma once

#include <stdint.h>

#include <utility>
#include <vector>

#include "storage/format/fvp_viewtable.h"

namespace fvtest {

struct View {
    fvpViewArg arg;
    std::vector<fvpAPDesc> aps;
    View(uint32_t sequence, std::vector<fvpAPDesc> partitions) : aps(std::move(partitions)) {
        fvpInitArg(&arg);
        arg.id.fdId = 7;
        arg.id.dbId = 9;
        arg.id.sequence = sequence;
        arg.id.host = const_cast<char *>("vm");
        arg.id.pid = 100;
        arg.numAPs = uint32_t(aps.size());
        arg.aps = aps.data();
    }
    View(const View &) = delete;
    View &operator=(const View &) = delete;
};

inline fvpAPDesc up(uint32_t partition) { return {partition, fvpAPUp, fvpSynced, fvpSynced}; }
inline fvpAPDesc down(uint32_t partition) { return {partition, fvpAPDown, fvpOutOfSync, fvpOutOfSync}; }

}  // namespace fvtest
