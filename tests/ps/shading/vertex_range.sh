# Vertex colours of the mesh shadings (types 4 to 7) outside the colour
# space's range paint as the nearest colour in range: each mesh is drawn
# once with colours beyond 0..1 and once with them clamped, and the two
# pages must be the same (the reader clamps each vertex colour; the unit
# test of the mesh reader shows the values).
run() {  # FILE PROGRAM
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g40x40 -sOutputFile="$1" -c "$2 showpage"
}
# Each mesh with @A and @B standing for the colours: @A is (2, -1, 0.5)
# or (1, 0, 0.5), @B is (-3, 0.25, 4) or (0, 0.25, 1).
P='5 5  5 15  5 25  5 35  15 35  25 35  35 35  35 25  35 15  35 5  25 5  15 5'
I='15 15  15 25  25 25  25 15'
meshes=(
  "4||0 2 2 @A  0 38 4 @B  0 20 38 @A  1 38 38 @B"
  "5|/VerticesPerRow 2|2 2 @A  38 2 @B  2 38 @B  38 38 @A"
  "6||0 $P @A @B @A @B"
  "7||0 $P $I @B @A @B @A"
)
for m in "${meshes[@]}"; do
  IFS='|' read -r type extra data <<<"$m"
  prog() { echo "<< /ShadingType $type /ColorSpace /DeviceRGB $extra /DataSource [$data] >> shfill" |
    sed "s/@A/$1/g; s/@B/$2/g"; }
  run out.ppm "$(prog '2 -1 0.5' '-3 0.25 4')"
  run in.ppm "$(prog '1 0 0.5' '0 0.25 1')"
  if cmp -s out.ppm in.ppm; then echo "type $type: same as clamped"; else echo "type $type: differs"; fi
done
