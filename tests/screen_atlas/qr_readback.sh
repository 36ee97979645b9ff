#!/bin/sh
# Every QR screen of an atlas folder reads back, through zbarimg, to the text it
# was drawn with (the folder's qr.txt: picture, tab, text).
#
#   qr_readback.sh ATLAS_FOLDER
dir=$1
[ -s "$dir/qr.txt" ] || { echo "no QR screen listed in $dir/qr.txt"; exit 1; }
tab=$(printf '\t')
failed=0
while IFS="$tab" read -r png text; do
  got=$(/usr/bin/zbarimg --raw -q "$dir/$png" 2>/dev/null)
  if [ "$got" = "$text" ]; then
    echo "$png: reads back"
  else
    echo "$png: drawn \"$text\", read \"$got\""
    failed=1
  fi
done <"$dir/qr.txt"
exit $failed
