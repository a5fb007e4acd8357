# Draws the bench's medians: gnuplot -e "data='chart.dat'; out='chart.png'" chart.gp
set terminal pngcairo size 1200,800 font "sans,10"
set output out
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set yrange [0:*]
set key outside bottom center horizontal
set multiplot layout 2,2 title "redpulse against the toolkit's floor (medians)"

set title "CPU ms per frame (lower is better)"
plot data index 1 using 2:xtic(1) title columnheader(2) lc rgb "#aa0000", \
     '' index 1 using 3 title columnheader(3) lc rgb "#666666", \
     '' index 1 using 4 title columnheader(4) lc rgb "#aaaaaa", \
     '' index 1 using 5 title columnheader(5) lc rgb "#3366aa"

set title "frames per second (higher is better)"
plot data index 0 using 2:xtic(1) title columnheader(2) lc rgb "#aa0000", \
     '' index 0 using 3 title columnheader(3) lc rgb "#666666", \
     '' index 0 using 4 title columnheader(4) lc rgb "#aaaaaa"

set title "launch to first frame, ms (lower is better)"
plot data index 2 using 2:xtic(1) title columnheader(2) lc rgb "#aa0000", \
     '' index 2 using 3 title columnheader(3) lc rgb "#666666", \
     '' index 2 using 4 title columnheader(4) lc rgb "#aaaaaa"

set title "peak resident memory, MiB (lower is better)"
plot data index 3 using 2:xtic(1) title columnheader(2) lc rgb "#aa0000", \
     '' index 3 using 3 title columnheader(3) lc rgb "#666666", \
     '' index 3 using 4 title columnheader(4) lc rgb "#aaaaaa"

unset multiplot
