# The trading-application link: an order from orvhost arrives at a running orvtrader, and a query
# answers from the account block that orvtrader publishes.
link_dir="$OUT/demo-trader"
rm -rf "$link_dir"
mkdir -p "$link_dir"
cat > "$link_dir/blocks.txt" <<'BLOCKS'
block 1 1
value3 2000000
records 600000*1000*12.5*800*12.9,000001*500*8.0*500*8.2
code1 600000,000001
BLOCKS

# Prints the trader's log lines that arrived since the last look, waiting up to 5 s for the first.
link_seen=0
link_show_log() {
  local deadline=$((SECONDS + 5)) lines
  while :; do
    lines=$(wc -l < "$link_dir/trader.log" 2>/dev/null || echo 0)
    if [ "$lines" -gt "$link_seen" ] || [ "$SECONDS" -ge "$deadline" ]; then break; fi
    sleep 0.1
  done
  if [ "$lines" -gt "$link_seen" ]; then
    tail -n +"$((link_seen + 1))" "$link_dir/trader.log" | sed 's/^/   orvtrader got: /'
  else
    echo "   orvtrader got nothing"
  fi
  link_seen=$lines
}

say "Trading application: orvtrader opens a window titled \"[1] Orv股票自动交易系统\" and publishes block 1"
sed 's/^/   /' "$link_dir/blocks.txt"
# It stops on its own after 40 s even if this script is interrupted.
wine_run "$OUT/orvtrader.exe" --windows 1 --blocks "$(winpath "$link_dir/blocks.txt")" \
  --log "$(winpath "$link_dir")\\trader.log" --ready "$(winpath "$link_dir")\\ready.txt" \
  --stop "$(winpath "$link_dir")\\stop" --time-limit 40 &
link_pid=$!
link_deadline=$((SECONDS + 30))
until [ -f "$link_dir/ready.txt" ] || [ "$SECONDS" -ge "$link_deadline" ]; do sleep 0.1; done
sed 's/^/   ready: /' "$link_dir/ready.txt"

say "An order: OrvN(1, 1250) on 600000 at 10.5 (action 1 cuts the amount to whole lots of 100)"
orvhost call OrvN p1=1 p2=1250 code=600000 price=10.5
link_show_log

say "An order with one decimal and a price that rounds: Orv(2.5, 1000, 12.345, 0.1) at 10.0625"
orvhost call Orv p1=2.5 p2=1000 p3=12.345 p4=0.1 price=10.0625
link_show_log

say "A query: OrvGET(3, 1) answers Value3 of block 1; the request goes to the window after the copy"
orvhost call OrvGET p1=3 p2=1
link_show_log

say "OrvGET(11, 1): Value3 less the sum of field 1 x field 3 (2000000 - 1000*800 - 500*500 = 950000)"
orvhost call OrvGET p1=11 p2=1
link_show_log

say "OrvGET(3, 2): no block 2 for this window, so no request and the answer -10000"
orvhost call OrvGET p1=3 p2=2
link_show_log

: > "$link_dir/stop"
wait "$link_pid" || true
echo "   orvtrader stopped; its log is $link_dir/trader.log"
