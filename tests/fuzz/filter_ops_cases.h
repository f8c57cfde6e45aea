// The cases of filter_ops_fuzz, shared with the program that writes its
// seeds. The first input byte picks a case; what follows depends on the
// case's kind:
//   plain    the encoded data
//   jbig2g   2 bytes (big-endian) of global segment length, the global
//            segments, then the page's segments
//   imscale  a mode byte (0 integers, 1 reals, 2 no Width, 3 no Height),
//            Width and Height as 4-byte big-endian signed integers, the data
//   cipher   a Padding byte (0 absent, 1 true, 2 false, 3 an integer), a key
//            length byte, the key, then the data
//   digest   a target length byte (bit 7: through NullEncode, bit 6: a second
//            digest on top), an operation count, the operations, the data
//   params   an entry count byte (low 4 bits), that many entries of a key
//            byte (into param_keys), a type byte (0 an integer, 1 a boolean,
//            2 a real, 3 a small integer, 4 a string, 5 an array of small
//            integers, 6 null) and a 4-byte big-endian value, then the data;
//            decoders are read to the end, encoders written
//   chain    the inner decoder's index into chain_filters, a source byte
//            (0 a string, 1 a procedure giving it whole, 2 a procedure giving
//            7 bytes a call; bit 2: CloseSource true for the outer filter,
//            bit 3: for the inner one), an operation count, the operations,
//            then the data; the case's own filter is the outer one
// Operations are bytes: the low 3 bits pick what is done, the rest is a
// count (or picks among a few things, collections among them).
#pragma once

#include <cstddef>
#include <cstring>

namespace filter_ops {

enum kind { plain, jbig2g, imscale, cipher, digest, params, chain };

struct filter_case {
    const char *family;  // for QM_FILTER_FAMILY
    kind k;
    const char *dict;     // operands before the operator
    const char *decoder;  // or the encoder of a digest case
    const char *encoder;  // what the data is written through afterwards, or null
};

inline const filter_case cases[] = {
    {"lzw", plain, "<< >>", "LZWDecode", "LZWEncode"},
    {"lzw", plain, "<< /EarlyChange 0 /BlockData true >>", "LZWDecode", nullptr},
    {"lzw", plain, "<< /FirstBitLowOrder true /InitialCodeLength 4 >>", "LZWDecode", nullptr},
    {"lzw", plain, "<< /Predictor 2 /Colors 3 /Columns 7 >>", "LZWDecode", "LZWEncode"},
    {"lzw", plain, "<< /Predictor 2 /Colors 1 /BitsPerComponent 1 /Columns 13 >>", "LZWDecode",
     "LZWEncode"},
    {"flate", plain, "<< /Predictor 15 /Colors 2 /BitsPerComponent 16 /Columns 5 >>", "FlateDecode",
     "FlateEncode"},
    {"flate", plain, "<< /Predictor 12 /Colors 4 /BitsPerComponent 4 /Columns 9 >>", "FlateDecode",
     "FlateEncode"},
    {"flate", plain, "<< /Effort 1 >>", "zlibDecode", "zlibEncode"},
    {"flate", plain, "<< /Colors 3 /Columns 4 >>", "PNGPredictorDecode", "PNGPredictorEncode"},
    {"flate", plain, "<< /Colors 5 /BitsPerComponent 2 /Columns 3 >>", "PixelDifferenceDecode",
     "PixelDifferenceEncode"},
    {"ccitt", plain, "<< /K -1 /Columns 40 >>", "CCITTFaxDecode", "CCITTFaxEncode"},
    {"ccitt", plain, "<< /K 0 /Columns 17 /EndOfLine true /DamagedRowsBeforeError 2 >>",
     "CCITTFaxDecode", "CCITTFaxEncode"},
    {"ccitt", plain, "<< /K 3 /Columns 100 /EncodedByteAlign true /BlackIs1 true /Rows 4 >>",
     "CCITTFaxDecode", "CCITTFaxEncode"},
    {"dct", plain, "<< >>", "DCTDecode", nullptr},
    {"dct", plain, "<< /Picky 1 /ColorTransform 1 >>", "DCTDecode", nullptr},
    {"dct", plain, "<< /Columns 7 /Rows 3 /Colors 3 >>", "DCTDecode", "DCTEncode"},
    // The text filters, run length, subfiles.
    {"text", plain, "<< >>", "ASCII85Decode", "ASCII85Encode"},
    {"text", plain, "<< /PDFRules true >>", "ASCII85Decode", nullptr},
    {"text", plain, "<< >>", "ASCIIHexDecode", "ASCIIHexEncode"},
    {"text", plain, "<< >>", "RunLengthDecode", "0 RunLengthEncode"},
    {"text", plain, "<< /EndOfData false >>", "RunLengthDecode", "3 RunLengthEncode"},
    {"text", plain, "<< /EODCount 0 /EODString (~>) >>", "SubFileDecode", nullptr},
    {"text", plain, "<< /EODCount 2 /EODString (%%EOF) >>", "SubFileDecode", nullptr},
    {"text", plain, "<< /EODCount 5 /EODString () >>", "SubFileDecode", nullptr},
    {"text", plain, "1 (aab)", "SubFileDecode", nullptr},
    {"text", plain, "<< >> true", "PFBDecode", nullptr},
    {"text", plain, "<< >> false", "PFBDecode", nullptr},
    // JBIG2, with and without a global context.
    {"jbig2", plain, "<< >>", "JBIG2Decode", nullptr},
    {"jbig2", jbig2g, "", "JBIG2Decode", nullptr},
    // JPEG 2000 and the entries that choose its components.
    {"jpx", plain, "<< >>", "JPXDecode", nullptr},
    {"jpx", plain, "<< /Alpha true >>", "JPXDecode", nullptr},
    {"jpx", plain, "<< /ColorSpace /DeviceGray >>", "JPXDecode", nullptr},
    {"jpx", plain, "<< /ColorSpace /DeviceRGB /Alpha true >>", "JPXDecode", nullptr},
    {"jpx", plain, "<< /ColorSpace /DeviceCMYK >>", "JPXDecode", nullptr},
    {"jpx", plain, "<< /ColorSpace [/ICCBased << /N 4 >>] >>", "JPXDecode", nullptr},
    {"jpx", plain, "<< /ColorSpace [/ICCBased << /Alternate /DeviceRGB /N 3 >>] /Alpha true >>",
     "JPXDecode", nullptr},
    {"jpx", plain, "<< /ColorSpace [/ICCBased << /N 1 >>] /Alpha true >>", "JPXDecode", nullptr},
    {"jpx", plain, "<< /ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>] >>", "JPXDecode",
     nullptr},
    {"jpx", plain, "<< /ColorSpace [/ICCBased 7] >>", "JPXDecode", nullptr},
    {"jpx", plain, "<< /ColorSpace 5 /Alpha true >>", "JPXDecode", nullptr},
    {"jpx", plain, "<< /ColorSpace [] >>", "JPXDecode", nullptr},
    // ImscaleDecode with Width and Height from the input.
    {"imscale", imscale, "", "ImscaleDecode", nullptr},
    // The ciphers, key from the input.
    {"cipher", cipher, "", "AESDecode", nullptr},
    {"cipher", cipher, "", "ArcfourDecode", "ArcfourEncode"},
    // The digests, written in arbitrary patterns.
    {"digest", digest, "", "MD5Encode", nullptr},
    {"digest", digest, "", "SHA256Encode", nullptr},
    // Parameter dictionaries from the input.
    {"params", params, "", "LZWDecode", nullptr},
    {"params", params, "", "FlateDecode", nullptr},
    {"params", params, "", "CCITTFaxDecode", nullptr},
    {"params", params, "", "DCTDecode", nullptr},
    {"params", params, "", "PNGPredictorDecode", nullptr},
    {"params", params, "", "PixelDifferenceDecode", nullptr},
    {"params", params, "", "LZWEncode", nullptr},
    {"params", params, "", "FlateEncode", nullptr},
    {"params", params, "", "CCITTFaxEncode", nullptr},
    {"params", params, "", "DCTEncode", nullptr},
    {"params", params, "", "PNGPredictorEncode", nullptr},
    {"params", params, "", "PixelDifferenceEncode", nullptr},
    {"params", params, "", "ImscaleDecode", nullptr},
    {"params", params, "", "SubFileDecode", nullptr},
    // Chains: each of these on top of the decoder the input names.
    {"chain", chain, "", "ASCIIHexDecode", nullptr},
    {"chain", chain, "", "LZWDecode", nullptr},
    {"chain", chain, "", "FlateDecode", nullptr},
    {"chain", chain, "", "SubFileDecode", nullptr},
    {"chain", chain, "", "JBIG2Decode", nullptr},
    {"chain", chain, "", "JPXDecode", nullptr},
    {"chain", chain, "", "ImscaleDecode", nullptr},
    {"chain", chain, "", "AESDecode", nullptr},
    {"chain", chain, "", "DCTDecode", nullptr},
    {"chain", chain, "", "CCITTFaxDecode", nullptr},
    {"chain", chain, "", "RunLengthDecode", nullptr},
};

inline constexpr size_t case_count = sizeof(cases) / sizeof(cases[0]);

// The keys of params cases.
inline const char *const param_keys[] = {
    "Columns",
    "Rows",
    "Colors",
    "BitsPerComponent",
    "Predictor",
    "K",
    "EndOfLine",
    "EncodedByteAlign",
    "EndOfBlock",
    "BlackIs1",
    "DamagedRowsBeforeError",
    "FirstBitLowOrder",
    "DecodedByteAlign",
    "Uncompressed",
    "EarlyChange",
    "InitialCodeLength",
    "BlockData",
    "Effort",
    "ColorTransform",
    "QFactor",
    "Picky",
    "Relax",
    "Resync",
    "Blend",
    "HSamples",
    "VSamples",
    "NoMarker",
    "Marker",
    "QuantTables",
    "HuffTables",
    "Width",
    "Height",
    "EODCount",
    "EODString",
    "UnitSize",
    "LowBitFirst",
};
inline constexpr size_t param_key_count = sizeof(param_keys) / sizeof(param_keys[0]);

// The decoders of chains: the source and then a dictionary whose entries
// follow "<< /CloseSource b"; "%s" stands for the decoder's name.
struct chain_filter {
    const char *name;
    const char *entries;  // the rest of the dictionary, then the operator
};

inline const chain_filter chain_filters[] = {
    {"ASCIIHexDecode", ">> ASCIIHexDecode"},
    {"ASCII85Decode", ">> ASCII85Decode"},
    {"RunLengthDecode", ">> RunLengthDecode"},
    {"LZWDecode", ">> LZWDecode"},
    {"FlateDecode", "/Predictor 12 /Columns 3 >> FlateDecode"},
    {"FlateDecode", ">> FlateDecode"},
    {"SubFileDecode", "/EODCount 0 /EODString (~>) >> SubFileDecode"},
    {"ArcfourDecode", "/Key (k) >> ArcfourDecode"},
    {"AESDecode", "/Key (0123456789abcdef) >> AESDecode"},
    {"CCITTFaxDecode", "/K -1 /Columns 16 >> CCITTFaxDecode"},
    {"DCTDecode", ">> DCTDecode"},
    {"JBIG2Decode", ">> JBIG2Decode"},
    {"JPXDecode", ">> JPXDecode"},
    {"ImscaleDecode", "/Width 9 /Height 3 >> ImscaleDecode"},
    {"PNGPredictorDecode", "/Colors 2 /Columns 3 >> PNGPredictorDecode"},
    {"PFBDecode", ">> true PFBDecode"},
    {".EOFDecode", ">> .EOFDecode"},
};

inline constexpr size_t chain_filter_count = sizeof(chain_filters) / sizeof(chain_filters[0]);

// The first case of a kind and decoder (for the seeds): its index, or -1.
inline int find_case(kind k, const char *decoder, const char *dict = nullptr)
{
    for (size_t i = 0; i < case_count; ++i)
        if (cases[i].k == k && std::strcmp(cases[i].decoder, decoder) == 0 &&
            (dict == nullptr || std::strcmp(cases[i].dict, dict) == 0))
            return int(i);
    return -1;
}

inline int find_chain_filter(const char *name)
{
    for (size_t i = 0; i < chain_filter_count; ++i)
        if (std::strcmp(chain_filters[i].name, name) == 0)
            return int(i);
    return -1;
}

}  // namespace filter_ops
