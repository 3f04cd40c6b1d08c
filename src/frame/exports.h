// The fourteen exports, as the host calls them (stdcall, one record, BarCount - 1 returned).
#pragma once

#include "frame/frame.h"

ORV_EXPORT Orv(TFormulaArgs* a);
ORV_EXPORT OrvN(TFormulaArgs* a);
ORV_EXPORT OrvC(TFormulaArgs* a);
ORV_EXPORT OrvSET(TFormulaArgs* a);
ORV_EXPORT OrvSAVE(TFormulaArgs* a);
ORV_EXPORT OrvGET(TFormulaArgs* a);
ORV_EXPORT OrvBLK(TFormulaArgs* a);
ORV_EXPORT OrvDIR(TFormulaArgs* a);
ORV_EXPORT OrvR(TFormulaArgs* a);
ORV_EXPORT OrvCD(TFormulaArgs* a);
ORV_EXPORT OrvMEMBLK(TFormulaArgs* a);
ORV_EXPORT OrvMEMDATA1(TFormulaArgs* a);
ORV_EXPORT OrvMEMDATA2(TFormulaArgs* a);
ORV_EXPORT OrvRDM(TFormulaArgs* a);
