// The exports that write the host's data files.
#include "frame/ExportTable.h"
#include "frame/exports.h"
#include "hostfiles/BlockFile.h"
#include "hostfiles/MarkerDir.h"
#include "hostfiles/SelfData.h"

using orv::Call;
using orv::RunExport;

ORV_EXPORT OrvSAVE(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call& c) -> std::optional<float> {
    orv::SelfDataCall s;
    s.hostDir = orv::HostDir;
    s.code = c.Code();
    s.barTime = c.LastBar().Time;
    s.series = c.P1();
    s.value = c.P2();
    // An absent Param3 becomes 0, which makes a storing call replace the whole file with its one
    // record.
    s.history = c.HasP3() ? c.P3() : 0.0f;
    // Presence is passed apart from the value, since form 0 picks its own file name while an
    // absent form counts as -1.
    s.hasCodeForm = c.HasP4();
    s.codeForm = c.HasP4() ? c.P4() : 0.0f;
    return orv::RunSelfData(s);
  });
}

ORV_EXPORT OrvBLK(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call& c) -> std::optional<float> {
    // Only the presence of Param3 counts: even a 0 selects the second family.
    return orv::RunBlock(orv::HostDir, orv::RoundLow32(c.P1()), orv::RoundLow32(c.P2()), c.HasP3(), c.Code());
  });
}

ORV_EXPORT OrvDIR(TFormulaArgs* a) {
  return RunExport(a, orv::kFileValues, [](const Call& c) -> std::optional<float> {
    // Param1 is the folder number and Param2 the operation, the reverse of OrvBLK.
    return orv::RunMarker(orv::DataDir, orv::RoundLow32(c.P1()), orv::RoundLow32(c.P2()), c.Code(),
                          c.LastBar().Price);
  });
}
