/*
 * Turns a parsed document into plain text so that two parses can be compared as strings. The fixed
 * fields come first, then the pages in order, then the optional boxes, and last the media, colours
 * and plates. It only reads the record, and writes names and offsets rather than addresses, so
 * equal parses give equal text.
 */
#include "dsc_test_util.h"

#include <sstream>

std::string dsc_summary(const dsc_document *d)
{
    std::ostringstream o;
    // Streaming a null char pointer is undefined, so null becomes "-"; an empty string stays empty
    // and can be told apart.
    auto str = [](const char *s) { return s ? std::string(s) : std::string("-"); };
    o << "dsc " << d->dsc << " eps " << d->epsf << " pdf " << d->pdf << " pjl " << d->pjl
      << " ctrld " << d->ctrld << " preview " << d->preview << " level " << d->language_level
      << " data " << d->document_data << "\n";
    o << "version " << str(d->dsc_version) << " title " << str(d->dsc_title) << " creator "
      << str(d->dsc_creator) << " date " << str(d->dsc_date) << " for " << str(d->dsc_for) << "\n";
    o << "comments " << d->begincomments << "-" << d->endcomments << " preview " << d->beginpreview
      << "-" << d->endpreview << " defaults " << d->begindefaults << "-" << d->enddefaults
      << " prolog " << d->beginprolog << "-" << d->endprolog << " setup " << d->beginsetup << "-"
      << d->endsetup << " trailer " << d->begintrailer << "-" << d->endtrailer << "\n";
    o << "pages " << d->page_count << " declared " << d->page_pages << " order " << d->page_order
      << " orientation " << d->page_orientation << " lines " << d->line_count << "\n";
    for (unsigned i = 0; i < d->page_count; ++i) {
        const dsc_page_entry &p = d->page[i];
        o << " page " << p.ordinal << " " << str(p.label) << " " << p.begin << "-" << p.end
          << " orient " << p.orientation << " media " << (p.media ? str(p.media->name) : "-");
        // A page without its own box writes nothing here, so the absence of a box also shows in a
        // comparison.
        if (p.bbox)
            o << " bbox " << p.bbox->llx << " " << p.bbox->lly << " " << p.bbox->urx << " "
              << p.bbox->ury;
        o << "\n";
    }
    if (d->bbox)
        o << "bbox " << d->bbox->llx << " " << d->bbox->lly << " " << d->bbox->urx << " "
          << d->bbox->ury << "\n";
    // Only the horizontal bounds are written, so two parses that differ just in the vertical ones
    // give the same text.
    if (d->hires_bbox)
        o << "hires " << d->hires_bbox->fllx << " " << d->hires_bbox->furx << "\n";
    for (unsigned i = 0; i < d->media_count; ++i)
        o << "media " << str(d->media[i]->name) << " " << d->media[i]->width << "x"
          << d->media[i]->height << " " << d->media[i]->weight << " " << str(d->media[i]->colour)
          << " " << str(d->media[i]->type) << "\n";
    o << "page media " << (d->page_media ? str(d->page_media->name) : "-") << "\n";
    // The name is streamed without str(), so every colour in the list must have one.
    for (const dsc_colour *c = d->colours; c; c = c->next)
        o << "colour " << c->name << " " << c->type << " " << c->custom << " " << c->cyan << "\n";
    for (const dsc_plate *p = d->dcs2; p; p = p->next)
        o << "plate " << str(p->colourname) << " " << str(p->filetype) << " " << str(p->location)
          << " " << str(p->filename) << " " << p->begin << "-" << p->end << "\n";
    return o.str();
}
