// The printer drivers, a map of the folder: it declares nothing. Each family
// is reached only through the device list and has a folder of its own, named
// below; a family's first header is named with it.
//
// - pclxl/, PCL XL: the stream writer (pclxl_write.h: tagged values, attributes,
//   operators, the job prelude and trailer), the PCL row compressors
//   (pcl_compress.h), the lj5mono and lj5gray raster devices (dev_lj5.cpp),
//   and the pxlmono and pxlcolor devices on the vector base (dev_pclxl.h:
//   paths and colours; images and bitmaps in pclxl_image.cpp; the downloaded
//   bitmap font in pclxl_font.cpp).
// - lips/, LIPS IV: its numbers and row compressors (lips.h) and the lips4v vector
//   device (dev_lips4v.cpp).
// - escv/, ESC/Page: 52 models on the vector base (dev_escv.h): the EJL header,
//   vector commands, raster blocks and the mask cache.
// - common/, what the vector printers share (vector_printer.h): the device table,
//   open and close, the BitsPerPixel colour-model switch, bitmap row
//   gathering, the simple-image test and the start of an image, the page end.
// - opvp/, OPVP: the interface (opvp_api.h), the library binding and the 0.2
//   adapters (opvp_driver.h), the information texts (opvp_info.h: the
//   165-size paper table, media names, page information, UTF-8 conversion)
//   and the opvp vector and oprp raster devices with FastImage
//   (dev_opvp.cpp). Recording test libraries are in tests/opvp/.
// - zeded/: the stage library (zeded_stage.h), the screening stage
//   (zeded_screen.h) and the ESC/P2 stage (zeded_escp.h), which use the
//   plain runtime allocator, and the zeded device with its set-up file and
//   colour cache (zeded_device.h).
// - screening/, the screening library: the even-better screen (even_better.h) and the
//   Floyd-Steinberg pieces the printers' own error diffusions share
//   (error_diffusion.h).
// - vezevevi/ (vezevevi.h): parameters, colour map, pixel getters with the
//   block getters the renderers read through, error diffusion, the page
//   pipeline (vezevevi_print.cpp) and the writers (vezevevi_write.h:
//   SunRaster, Epson, ESC/P2 with weaving, nozzle map, Pcl and Canon).
// - zuruvar/ (zuruvar.h): the ESC/P2 device: coding, transfer, dithering with
//   AVX2 line kernels chosen at run time beside the SSE2 ones, weaving.
#pragma once
