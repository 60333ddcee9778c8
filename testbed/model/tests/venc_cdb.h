/* Drives an Enclosure with one raw command, as an initiator sends it. */
#ifndef SESENC_TESTBED_MODEL_TESTS_VENC_CDB_H
#define SESENC_TESTBED_MODEL_TESTS_VENC_CDB_H

#include <cstdint>
#include <utility>
#include <vector>

#include "testbed/model/venc_model.h"

namespace venc_test {

inline venc::ScsiResponse run(venc::Enclosure &enc, std::vector<uint8_t> cdb, venc::DataDir dir,
                              std::vector<uint8_t> out, uint32_t in_len)
{
    venc::ScsiRequest r;
    r.cdb = std::move(cdb);
    r.dir = dir;
    r.data_out = std::move(out);
    r.dxfer_len = dir == venc::DataDir::ToDevice ? static_cast<uint32_t>(r.data_out.size()) : in_len;
    return enc.execute(r);
}

} // namespace venc_test

#endif
