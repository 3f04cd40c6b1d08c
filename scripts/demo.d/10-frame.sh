# The frame: the DLL loads into a host, finds its data folder and answers every call.
say "orvhost loads OrvDll.dll in $HOST_DIR; the ANSI code page is:"
orvhost acp
say "attaching created the data folder USERDATA\\OrvData:"
ls -d "$HOST_DIR/USERDATA/OrvData"
say "a call without Param2 does nothing: OrvGET leaves -10000, OrvDIR 0, OrvC 1 (in the last of 3 slots):"
printf 'call OrvGET p1=1 bars=3\ncall OrvDIR p1=1 bars=3\ncall OrvC p1=1 bars=3\n' | orvhost -
