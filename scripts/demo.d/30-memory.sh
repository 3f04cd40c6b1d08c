# Formula memory: values kept through an unload and reload of the DLL, with the store files.
say "Formula memory: keep a list of stocks, a slot and a number per stock"
store="$HOST_DIR/USERDATA/OrvData"
orvhost - <<'SCRIPT'
echo put 600000 and 000001 on list 1, 600000 on list 2
call OrvMEMBLK p1=1 p2=1 code=600000
call OrvMEMBLK p1=1 p2=1 code=000001
call OrvMEMBLK p1=1 p2=2 code=600000
echo slot 7 := 1.5, memory 1 of 600000 := 12.5
call OrvMEMDATA1 p1=1 p2=7 p3=1.5
call OrvMEMDATA2 p1=1 p2=1 p3=12.5 code=600000
echo the changes are saved in the background; a moment later, unload the DLL and load it again
sleep 300
unload
load OrvDll.dll
echo is 600000 on lists 1 and 2? how many on list 1? slot 7? memory 1 of 600000?
call OrvMEMBLK p1=6 p2=1 p3=2 code=600000
call OrvMEMBLK p1=3 p2=1
call OrvMEMDATA1 p1=0 p2=7
call OrvMEMDATA2 p1=2 p2=1 code=600000
SCRIPT
say "The store files in $(winpath "$store")"
LC_ALL=C ls -l "$store"
for f in "$store"/OrvMEMBLK.OrvDll "$store"/OrvMEMDATA2.OrvDll; do
  echo "--- $(basename "$f")"
  tr -d '\r' < "$f"
done
echo "--- OrvMEMDATA1.OrvDll: $(wc -l < "$store/OrvMEMDATA1.OrvDll") lines, slot 7 is '$(sed -n 8p "$store/OrvMEMDATA1.OrvDll" | tr -d '\r')'"
