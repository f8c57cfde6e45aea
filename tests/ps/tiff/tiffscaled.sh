# tiffscaled: a 600 dpi gray page shrunk by DownScaleFactor and diffused to
# 1 bit (1 = white). The 600 dpi letter page is above MaxBitmap and prints
# banded.
. "$CASES/readback.sh"
run tiffscaled letter.tif "$CASES/page.ps" -dDownScaleFactor=4
tags letter.tif ImageWidth ImageLength BitsPerSample Photometric XResolution YResolution
echo "== AdjustWidth 1: 1700 becomes 1728, the added columns white"
run tiffscaled w1700.tif "$CASES/fill.ps" -dDownScaleFactor=4 -dAdjustWidth=1 -dDEVICEWIDTHPOINTS=816 -dDEVICEHEIGHTPOINTS=100
tags w1700.tif ImageWidth ImageLength
$PY "$CASES/tiffpix.py" probe w1700.tif 0 0,0 1699,0 1700,0 1727,207
echo "== 1750 stays"
run tiffscaled w1750.tif "$CASES/fill.ps" -dDownScaleFactor=4 -dAdjustWidth=1 -dDEVICEWIDTHPOINTS=840 -dDEVICEHEIGHTPOINTS=100
tags w1750.tif ImageWidth
echo "== 50 % gray is half black"
run tiffscaled gray.tif "$CASES/fill.ps" -dDownScaleFactor=4 -dDEVICEWIDTHPOINTS=200 -dDEVICEHEIGHTPOINTS=200 -dGRAY=0.5
$PY - "$CASES/tiffpix.py" gray.tif <<'PYEOF'
import subprocess, sys
f = float(subprocess.check_output([sys.executable, sys.argv[1], 'black', sys.argv[2]]))
print('half black within 1 %' if abs(f - 0.5) <= 0.01 else 'black fraction %.3f' % f)
PYEOF
