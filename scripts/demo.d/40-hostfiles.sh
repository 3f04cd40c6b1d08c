# Host data files and the random integer: a self-data series, a block file and a marker folder
# written into the demo host's USERDATA, and a few random draws.
mkdir -p "$HOST_DIR/USERDATA/SelfData/orv1" "$HOST_DIR/USERDATA/block"  # the host makes these folders
say "OrvSAVE keeps one value per day for 600000 in series 1 (with history), then reads the last back:"
printf '%s\n' \
  "call OrvSAVE p1=1 p2=3.25 p3=1 time=1704159000" \
  "call OrvSAVE p1=1 p2=-2 p3=1 time=1704245400" \
  "call OrvSAVE p1=1 p2=8888" | orvhost -
say "USERDATA\\SelfData\\orv1\\SH600000.dat, 8 bytes a day (time of 15:00 UTC+8, float value):"
od -A d -t x1 "$HOST_DIR/USERDATA/SelfData/orv1/SH600000.dat"

say "OrvBLK adds 600000 and 000001 to block 3 and counts it:"
printf '%s\n' "call OrvBLK p1=1 p2=3 code=600000" "call OrvBLK p1=1 p2=3 code=000001" \
  "call OrvBLK p1=2 p2=3" | orvhost -
say "the block files, named in GBK (shown here as UTF-8), and the bytes of block 3:"
ls -l "$HOST_DIR/USERDATA/block"
od -A d -t x1 -c "$HOST_DIR/USERDATA/block/"*3.BLK

say "OrvDIR marks 600000 and 000001 in set 5 (price 10.5), tests and counts the set:"
printf '%s\n' "call OrvDIR p1=5 p2=1" "call OrvDIR p1=5 p2=1 code=000001 price=12" \
  "call OrvDIR p1=5 p2=6" "call OrvDIR p1=5 p2=2" | orvhost -
ls -l "$HOST_DIR/USERDATA/OrvData/5"

say "a code that would leave its folder is refused with -1 and writes nothing:"
orvhost call OrvDIR p1=5 p2=1 'code=..\\..\\x'

say "OrvRDM: ten draws from 0 to 10, and L = H = 1000:"
for i in 1 2 3 4 5 6 7 8 9 10; do echo "call OrvRDM p1=0 p2=10"; done | orvhost - | grep -o 'value=[-0-9]*' | cut -d= -f2 | tr '\n' ' '
echo
orvhost call OrvRDM p1=1000 p2=1000
