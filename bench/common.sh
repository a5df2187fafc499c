# Shell functions the conversion benchmarks share; source it from a bench script.
#
#   measure LABEL ROWS COMMAND...  runs COMMAND under /usr/bin/time and prints its wall time, rows
#                                  per second and peak memory (or why it failed)
#   make_mixed_csv ROWS FILE       writes the 20-column CSV of csv_to_csv.sh: an id, 11 numbers
#                                  with and without decimals (2% missing), 2 dates and 6 strings,
#                                  some quoted with a comma or a doubled quote

measure() {
    label=$1
    rows=$2
    shift 2
    if /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt; then
        read -r seconds kib < time.txt
        awk -v l="$label" -v r="$rows" -v s="$seconds" -v k="$kib" \
            'BEGIN { printf "%-28s %8.2f s  %10.0f rows/s  %8d KiB peak\n", l, s, (s > 0 ? r / s : 0), k }'
    else
        printf '%-28s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

make_mixed_csv() {
    awk -v n="$1" 'BEGIN {
        srand(7);
        printf "id,n1,n2,n3,n4,n5,n6,n7,n8,n9,n10,n11,d1,d2,s1,s2,s3,s4,s5,s6\n";
        for (i = 1; i <= n; i++) {
            line = i;
            for (k = 1; k <= 11; k++) {
                if (k % 4 == 0) v = int(rand() * 100000);
                else v = sprintf("%.2f", rand() * 100000 - 50000);
                if (rand() < 0.02) v = "";
                line = line "," v;
            }
            line = line sprintf(",%d/%02d/%d,%d/%02d/%d", 1 + i % 12, 1 + i % 28, 1950 + i % 70,
                                1 + (i * 7) % 12, 1 + (i * 3) % 28, 2000 + i % 25);
            line = line ",\"name " i "\",\"city, " i % 100 "\",alpha,\"say \"\"hi\"\"\",x" i % 7 ",\"" i * 13 " units\"";
            print line;
        }
    }' > "$2"
}
