// Malformed and truncated documents, mutated at random from well-formed ones,
// must never crash or hang the parser, whatever the callback answers.
#include "dsc_test_util.h"

#include "psops/dsc.h"

#include <random>
#include <string>

namespace {

// Together the seeds reach most kinds of comment: an EPSF with every section, a document with
// plates, colours and a page after the trailer, and a PJL-wrapped one with odd strings and binary
// data.
const char *const seeds[] = {
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 612.5 792.2\n%%Pages: (atend)\n"
    "%%DocumentMedia: Plain 612 792 75 white ()\n%%+ (Two) 1 2 3 () ()\n%%EndComments\n"
    "%%BeginPreview: 1 1 1 1\n% ff\n%%EndPreview\n%%BeginDefaults\n%%PageMedia: Plain\n"
    "%%EndDefaults\n%%BeginProlog\n%%BeginResource: procset a\n%%EndResource\n%%EndProlog\n"
    "%%BeginSetup\n%%PaperSize: A4\n%%EndSetup\n%%Page: (one) 1\n%%BeginFont: F\n"
    "%%BeginData: 2 Hex Lines\nAA\nBB\n%%EndData\n%%Page: 2 2\n%%BeginDocument: x\n%%Page: 1 1\n"
    "%%EndDocument\n%%Trailer\n%%Pages: 2\n%%EOF\n",
    "%!PS-Adobe-3.0\n%%PlateFile: (Cyan) EPS #200 100\n%%CyanPlate: c.eps\n"
    "%%DocumentProcessColors: Cyan Magenta\n%%CMYKCustomColor: 1 0 0 0 (Spot)\n"
    "%%RGBCustomColor: 0 1 0 Green\n%%DocumentPaperSizes: Letter Legal\n"
    "%%DocumentPaperWeights: 70 80\n%%Page: 1 1\n%%PageBoundingBox: 1 2 3 4\n"
    "%%ViewingOrientation: 0 1 -1 0\n%%PageCropBox: 0 0 1 1\n%%Trailer\n%%Page: 2 2\n",
    "\004\033%-12345X@PJL\n%!PS-Adobe-2.0\n%%Title: (a \\(b\\) \\101 \\9c)\n%%BeginBinary: 5\n"
    "xxxxx%%Page: \\\n%%Page: ((x) 3\n",
};

// The last entry only holds a place: when it is picked, the 300-byte longline goes in instead. New
// fragments must therefore go before it.
const char *const fragments[] = {
    "%%Page: ",
    "%%Trailer\n",
    "%%EOF\n",
    "%%BeginData: 99999 Hex Lines\n",
    "%%BeginData:\n",
    "%%BeginBinary: 2147483647\n",
    "%%BeginDocument:\n",
    "%%+ ",
    "(atend)",
    "atend",
    "\r",
    "\n",
    "\r\n",
    "\032",
    "(((",
    ")))",
    "\\",
    "%%BoundingBox: ",
    "-2147483648 ",
    "1e39 ",
    "%%PlateFile: (C) EPS #",
    "%%Pages: ",
    "\xc5\xd0\xd3\xc6",
    "(a 300-byte line)",
};

}  // namespace

TEST(DscRobustness, MutatedDocumentsNeverBreakTheParser)
{
    // A fixed seed makes each run produce the same documents, so a failing round can be repeated.
    std::mt19937 rng(20240607);
    // n must not be zero, which is why callers whose size may be zero pass size + 1.
    auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };
    std::string longline(300, 'z');
    for (int round = 0; round < 400; ++round) {
        std::string doc = seeds[pick(std::size(seeds))];
        int edits = 1 + int(pick(8));
        for (int e = 0; e < edits; ++e) {
            // The position may equal doc.size(). That is valid for insert, resize and erase but
            // not for changing a byte, hence the check in case 0.
            std::size_t at = pick(doc.size() + 1);
            switch (pick(4)) {
            case 0:  // flip a byte
                if (at < doc.size())
                    doc[at] = char(rng());
                break;
            case 1: {  // insert a fragment
                std::size_t f = pick(std::size(fragments));
                doc.insert(at, f + 1 == std::size(fragments) ? longline : fragments[f]);
                break;
            }
            case 2:  // cut the rest
                doc.resize(at);
                break;
            default:  // delete a few bytes
                doc.erase(at, pick(10));
                break;
            }
        }
        // A new parser for each round also tests cleanup, since its destructor compares heap use
        // with the baseline.
        DscParser p;
        p.response = int(pick(3));
        if (pick(2))
            dsc_set_length(p.dsc, dsc_offset(pick(doc.size() + 1)));
        // Pieces of 1 to 50 bytes split lines at arbitrary points. A piece of 0 would mean the
        // whole text, so 1 is added.
        p.parse(doc, 1 + pick(50));
        for (unsigned i = 0; i < p.dsc->page_count; ++i)
            ASSERT_NE(p.dsc->page[i].label, nullptr);
    }
}

TEST(DscRobustness, BinaryNoiseIsHandled)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::string doc = "%!PS-Adobe-3.0\n";
        std::size_t n = 1000 + rng() % 20000;
        // A percent sign is forced about a quarter of the time, so that many noise lines look like
        // comments.
        for (std::size_t i = 0; i < n; ++i)
            doc += char(rng() % 4 == 0 ? '%' : rng());
        DscParser p;
        p.response = int(rng() % 3);
        p.parse(doc, 1 + rng() % 9000);
    }
}
