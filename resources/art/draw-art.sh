#!/bin/sh
# Draws the launcher's pictures with ImageMagick and writes them into resources/:
#   Image1.bmp     124 x 250, 24-bit BMP (v3 header): the main window's picture
#   Image1-2x.bmp  248 x 500, the same for screens of twice the pixel density
#                  (not "@2x": Qt reads such a name as a device pixel ratio)
#   icon16.png     16 x 16, at most 16 colours
#   icon32.png     32 x 32, at most 16 colours (also the 16 x 16 icon at twice its size)
#   icon64.png     64 x 64, the 32 x 32 icon at twice its size
#   icon48.png, icon128.png, icon256.png: further sizes for the desktop's menu
#   launcher.ico   the icons of 16, 32, 48 and 256 pixels, for a Windows build
# Everything is drawn from the geometry below; nothing is read from elsewhere.
# Usage: sh resources/art/draw-art.sh        (from any directory)
set -eu

here=$(CDPATH="" cd -P -- "$(dirname -- "$0")" && pwd -P)
out=$(CDPATH="" cd -P -- "$here/.." && pwd -P)

if command -v magick >/dev/null 2>&1; then
    IM="magick"
elif command -v convert >/dev/null 2>&1; then
    IM="convert"
else
    echo "draw-art.sh: ImageMagick (magick or convert) is needed" >&2
    exit 1
fi

# First installed font of a list (ImageMagick font names).
pick_font() {
    fonts=$($IM -list font 2>/dev/null | sed -n 's/^ *Font: *//p')
    for f in "$@"; do
        if printf '%s\n' "$fonts" | grep -qx -- "$f"; then
            printf '%s\n' "$f"
            return 0
        fi
    done
    printf '%s\n' "$1"
}
TITLE_FONT=$(pick_font Liberation-Sans-Bold-Italic Nimbus-Sans-Bold-Italic DejaVu-Sans-Bold-Oblique Helvetica-BoldOblique)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/torva-art.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM

# ---------------------------------------------------------------------------
# Image1: drawn 4x larger (496 x 1000) and scaled down, which smooths edges.
# ---------------------------------------------------------------------------
W=496 H=1000
HY=448   # horizon
VX=248   # vanishing point x

# Road geometry, in one awk run. At height y the road's half width is
# K*(y-HY); a point at depth z lies at y = HY + C/z.
geometry=$(awk -v W=$W -v H=$H -v HY=$HY -v VX=$VX '
function y_of(z) { return HY + C / z }
function x_of(f, y) { return VX + f * K * (y - HY) }
# quadrilateral between width fractions f1..f2 and heights y1..y2
function strip(f1, f2, y1, y2) {
    return sprintf(" polygon %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f",
        x_of(f1, y1), y1, x_of(f2, y1), y1, x_of(f2, y2), y2, x_of(f1, y2), y2)
}
BEGIN {
    K = 0.6; C = 552
    # road surface, slightly wider than the kerbs so no ground shows between
    road = strip(-1.0, 1.0, HY, H)
    # white edge lines
    edges = strip(-0.955, -0.915, HY, H) strip(0.915, 0.955, HY, H)
    # centre dashes: 0.45 long, 0.55 apart
    dashes = ""
    for (z = 0.9; z < 40; z += 1.0) {
        y1 = y_of(z + 0.45); y2 = y_of(z)
        if (y2 > H + 200) y2 = H + 200
        dashes = dashes strip(-0.02, 0.02, y1, y2)
    }
    # red and white kerbs outside the edges
    red = ""; white = ""; i = 0
    for (z = 0.8; z < 60; z += 0.35) {
        y1 = y_of(z + 0.35); y2 = y_of(z)
        if (y2 > H + 200) y2 = H + 200
        s = strip(-1.12, -1.0, y1, y2) strip(1.0, 1.12, y1, y2)
        if (i++ % 2) red = red s; else white = white s
    }
    # ground grid: rays from the vanishing point and lines of equal depth
    grid = ""
    n = split("1.6 2.3 3.2 4.5 6.5 9.5 14", m, " ")
    for (j = 1; j <= n; j++)
        grid = grid sprintf(" line %d,%d %.1f,%d line %d,%d %.1f,%d",
            VX, HY, x_of(-m[j], H), H, VX, HY, x_of(m[j], H), H)
    n = split("0.75 1.0 1.35 1.8 2.5 3.5 5 7.5 12 20", d, " ")
    for (j = 1; j <= n; j++)
        grid = grid sprintf(" line 0,%.1f %d,%.1f", y_of(d[j]), W, y_of(d[j]))
    printf "ROAD=\"%s\"\nEDGES=\"%s\"\nDASHES=\"%s\"\nKERB_RED=\"%s\"\nKERB_WHITE=\"%s\"\nGRID=\"%s\"\n",
        road, edges, dashes, red, white, grid
}')
eval "$geometry"

# Stars: fixed positions "x,y,size,brightness%" so the picture is reproducible.
STARS=""
for s in 22,36,3,90 61,14,2,70 118,58,2,80 171,22,3,95 209,66,2,60 262,12,2,75 \
         301,48,3,85 348,20,2,65 392,62,2,80 441,30,3,90 474,74,2,60 36,96,2,55 \
         94,132,2,70 150,104,2,50 232,118,2,65 318,98,2,55 371,140,3,80 428,118,2,60 \
         482,150,2,50 14,176,2,60 70,214,2,45 130,190,3,70 196,236,2,50 286,210,2,55 \
         338,252,2,45 409,206,2,65 461,240,2,45 52,286,2,40 248,272,2,40 444,300,2,35; do
    IFS=, read -r sx sy sr sb <<EOF
$s
EOF
    STARS="$STARS fill rgba(255,255,255,0.$sb) circle $sx,$sy $((sx + sr)),$sy"
done

# Mountains across the horizon: far range, then near range.
FAR_MOUNTAINS="polygon 0,448 0,396 30,380 62,398 96,362 128,384 160,374 196,404 222,418 248,424 \
274,418 300,402 332,370 360,388 392,356 424,380 458,366 496,390 496,448"
NEAR_MOUNTAINS="polygon 0,448 0,420 26,408 58,424 88,404 120,426 150,418 186,436 214,444 \
282,444 310,434 344,414 374,428 404,406 438,424 470,412 496,422 496,448"

$IM \
    \( -size ${W}x300 gradient:'#07061f'-'#4b1a66' \) \
    \( -size ${W}x148 gradient:'#4b1a66'-'#ff7a3d' \) -append \
    -background '#120a1c' -gravity north -extent ${W}x${H} -gravity none \
    -draw "$STARS" \
    \( -size 300x150 gradient:'#fff27a'-'#ff3f86' \
       \( -size 300x150 xc:black -fill white -draw "circle 150,150 150,26" \
          -fill black -draw "rectangle 0,92 300,96 rectangle 0,106 300,111 rectangle 0,120 300,127 rectangle 0,134 300,142" \) \
       -alpha off -compose CopyOpacity -composite \) \
    -compose Over -geometry +98+298 -composite \
    -fill '#6a2a6e' -draw "$FAR_MOUNTAINS" \
    -fill '#2e1038' -draw "$NEAR_MOUNTAINS" \
    \( -size ${W}x552 gradient:'#2a1036'-'#120a1c' \) -geometry +0+448 -composite \
    -fill none -stroke 'rgba(255,70,200,0.55)' -strokewidth 3 -draw "$GRID" -stroke none \
    -fill '#3a3442' -draw "$ROAD" \
    -fill '#e8e4ea' -draw "$KERB_WHITE" \
    -fill '#d4202c' -draw "$KERB_RED" \
    -fill '#f2f0f4' -draw "$EDGES" \
    -fill '#ffc93a' -draw "$DASHES" \
    \( -size ${W}x200 gradient:'rgba(255,120,90,0.65)'-'rgba(255,120,90,0)' \) -geometry +0+448 -composite \
    "$tmp/scene.png"

# The car, seen from behind, on its own transparent layer.
CAR_BODY="
fill rgba(0,0,0,0.55) ellipse 248,956 168,20 0,360
fill #111114 roundrectangle 116,868 178,964 10,10 roundrectangle 318,868 380,964 10,10
fill #26262c rectangle 122,884 172,888 rectangle 122,904 172,908 rectangle 122,924 172,928
fill #26262c rectangle 324,884 374,888 rectangle 324,904 374,908 rectangle 324,924 374,928
fill #a0121c polygon 104,836 392,836 396,904 384,928 112,928 100,904
fill #d9232c polygon 130,790 366,790 392,838 104,838
fill #ff6a6a polygon 134,792 362,792 364,797 132,797
fill #8c0d16 polygon 172,732 324,732 352,792 144,792
fill #1b2238 polygon 182,742 314,742 338,788 158,788
fill rgba(150,180,255,0.35) polygon 200,742 228,742 190,788 162,788
fill rgba(150,180,255,0.20) polygon 240,742 252,742 214,788 202,788
fill #f4f4f4 polygon 232,792 244,792 244,928 232,928 polygon 252,792 264,792 264,928 252,928
fill #121216 polygon 150,904 346,904 340,930 156,930
fill #2e2e36 rectangle 178,906 182,928 rectangle 214,906 218,928 rectangle 278,906 282,928 rectangle 314,906 318,928
fill #3a3a42 circle 196,916 196,926 circle 300,916 300,926
fill #050507 circle 196,916 196,921 circle 300,916 300,921
fill #f2efe0 rectangle 216,868 280,896
fill #2a2a30 rectangle 224,876 236,888 rectangle 242,876 254,888 rectangle 260,876 272,888
fill #141418 rectangle 176,792 184,808 rectangle 312,792 320,808
fill #1c1c22 polygon 92,770 404,770 400,792 96,792
fill #4c4c58 polygon 92,770 404,770 403,775 93,775
fill #101014 rectangle 88,756 100,800 rectangle 396,756 408,800
"
CAR_LIGHTS="
fill #ff2630 polygon 118,846 200,846 196,870 114,870 polygon 296,846 378,846 382,870 300,870
fill #ffb4a8 polygon 124,852 192,852 191,858 123,858 polygon 304,852 372,852 373,858 305,858
fill #9fd8ff ellipse 196,918 7,7 0,360 ellipse 300,918 7,7 0,360
"
CAR_GLOW="
fill #ff2a30 polygon 110,840 206,840 200,876 106,876 polygon 290,840 386,840 390,876 296,876
fill #4aa8ff ellipse 196,922 22,18 0,360 ellipse 300,922 22,18 0,360
fill #ff3a3a ellipse 158,990 40,12 0,360 ellipse 338,990 40,12 0,360
"

$IM -size ${W}x${H} xc:none -draw "$CAR_BODY" -draw "$CAR_LIGHTS" "$tmp/car.png"
$IM -size ${W}x${H} xc:black -draw "$CAR_GLOW" -blur 0x14 "$tmp/glow.png"

# Title: gradient-filled letters over a dark outline and a drop shadow.
TITLE_PT=136
$IM -size ${W}x200 xc:none -font "$TITLE_FONT" -pointsize $TITLE_PT -gravity north \
    -fill 'rgba(0,0,0,0.7)' -annotate +8+30 TORVA -blur 0x4 \
    -stroke '#2a0630' -strokewidth 16 -fill '#2a0630' -annotate +0+22 TORVA \
    "$tmp/title-back.png"
$IM \( -size ${W}x200 gradient:'#fffbd0'-'#ff5a1a' \) \
    \( -size ${W}x200 xc:black -font "$TITLE_FONT" -pointsize $TITLE_PT -gravity north \
       -fill white -annotate +0+22 TORVA \) \
    -alpha off -compose CopyOpacity -composite "$tmp/title-front.png"

# Chequered band under the title.
CHECKS=""
i=0
while [ $i -lt 24 ]; do
    x=$((104 + i * 12))
    if [ $((i % 2)) -eq 0 ]; then
        CHECKS="$CHECKS rectangle $x,184 $((x + 11)),195"
    else
        CHECKS="$CHECKS rectangle $x,196 $((x + 11)),207"
    fi
    i=$((i + 1))
done

$IM "$tmp/scene.png" \
    "$tmp/car.png" -compose Over -composite \
    "$tmp/glow.png" -compose Screen -composite \
    "$tmp/title-back.png" -compose Over -composite \
    "$tmp/title-front.png" -compose Over -composite \
    -fill 'rgba(0,0,0,0.45)' -draw "rectangle 100,180 396,211" \
    -fill '#f4f4f4' -draw "rectangle 104,184 391,207" \
    -fill '#16121c' -draw "$CHECKS" \
    "$tmp/picture.miff"

# The picture at 1x and 2x, both from the 4x drawing, each with a dark frame
# one screen pixel wide.
$IM "$tmp/picture.miff" -resize 124x250! \
    -fill none -stroke '#0b0716' -strokewidth 1 -draw "rectangle 0,0 123,249" \
    -background black -alpha remove -alpha off -type TrueColor \
    BMP3:"$out/Image1.bmp"
$IM "$tmp/picture.miff" -resize 248x500! \
    -fill none -stroke '#0b0716' -strokewidth 1 -draw "rectangle 0,0 247,499 rectangle 1,1 246,498" \
    -background black -alpha remove -alpha off -type TrueColor \
    BMP3:"$out/Image1-2x.bmp"

# ---------------------------------------------------------------------------
# Icons: a bold white "T" on a red rounded square, with a chequered flag in
# the top right corner. Drawn at 8x (icon32) and 16x (icon16) on a grid that
# keeps the checks and the T's straight edges on whole pixels.
# ---------------------------------------------------------------------------

# flag CELL X0 N: an N x N chequered flag in the top right corner, cells of
# CELL units starting at x = X0.
flag() {
    f=""
    r=0
    while [ $r -lt "$3" ]; do
        c=0
        while [ $c -lt "$3" ]; do
            if [ $(((r + c) % 2)) -eq 0 ]; then col='#ffffff'; else col='#141418'; fi
            x=$(($2 + c * $1)); y=$((r * $1))
            f="$f fill $col rectangle $x,$y $((x + $1 - 1)),$((y + $1 - 1))"
            c=$((c + 1))
        done
        r=$((r + 1))
    done
    printf '%s\n' "$f"
}

# icon OUT SIZE FLAG T-SHADOW T BORDER: red rounded square drawn at 256 x 256,
# flag clipped to it, T with a dark shadow, an optional dark rim (BORDER is its
# width in units, 0 for none), scaled down with a box filter; the two small
# sizes are reduced to 16 colours.
icon() {
    rim=none
    [ "$6" -gt 0 ] && rim='#6e0b13'
    colours=""
    [ "$2" -le 32 ] && colours="+dither -colors 16"
    # shellcheck disable=SC2086 # $colours is two options or none
    $IM -size 256x256 xc:none -fill '#d51d29' -draw "roundrectangle 0,0 255,255 40,40" \
        \( -size 256x256 xc:none -draw "$3" \) -compose SrcAtop -composite -compose Over \
        -fill '#4a070d' -draw "$4" \
        -fill '#ffffff' -draw "$5" \
        -fill none -stroke "$rim" -strokewidth "$6" -draw "roundrectangle 2,2 253,253 38,38" -stroke none \
        -filter Box -resize "$2x$2" \
        $colours -depth 8 -strip -define png:exclude-chunks=date,time "$1"
}

# The 32-pixel design, on a grid of 8 units: a 4 x 4 flag of 3-pixel checks,
# a T with a 1-pixel shadow. Its grid stays whole at 64, 128 and 256 pixels.
flag32="$(flag 24 160 4)"
shadow32="polygon 32,56 144,56 144,96 112,96 112,240 64,240 64,96 32,96"
t32="polygon 24,48 136,48 136,88 104,88 104,232 56,232 56,88 24,88"
for size in 32 64 128 256; do
    icon "$out/icon$size.png" $size "$flag32" "$shadow32" "$t32" 8
done

# The 16-pixel design, on a grid of 16 units: a 3 x 3 flag of 2-pixel checks.
# Its grid stays whole at 48 pixels (3 pixels a unit of 16).
flag16="$(flag 32 160 3)"
shadow16="polygon 32,48 144,48 144,96 112,96 112,240 64,240 64,96 32,96"
t16="polygon 16,32 128,32 128,80 96,80 96,224 48,224 48,80 16,80"
for size in 16 48; do
    icon "$out/icon$size.png" $size "$flag16" "$shadow16" "$t16" 0
done

# Windows' own set of sizes; the 256-pixel image is stored as a PNG.
$IM "$out/icon16.png" "$out/icon32.png" "$out/icon48.png" "$out/icon256.png" "$out/launcher.ico"

echo "draw-art.sh: wrote Image1.bmp Image1-2x.bmp icon16/32/48/64/128/256.png launcher.ico in $out"
