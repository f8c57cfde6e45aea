// pdfmark processing (pdf_mark.cpp) and the named objects and token scanner
// it stands on (pdf_named.cpp).
#pragma once

#include "base/param_list.h"
#include "pdfout/pdf_device.h"

// ---- Named objects (pdf_named.cpp) -------------------------------------------------
// A name is at least two characters, begins with "{" and ends at its only "}".
bool pdf_objname_is_valid(const byte *data, uint size);
// 0 with the object; rangecheck for an invalid name; qm_error_undefined
// (not noted as an error) when neither namespace holds it.
int pdf_find_named(qx_device_pdf *pdev, const byte *name, uint size, cos_object_t **ppco);
// id -1: no object number, 0: a new one, else that number.
int pdf_create_named(qx_device_pdf *pdev, const byte *name, uint size,
                     const cos_object_procs *procs, cos_object_t **ppco, long id);
// The object, a page's dictionary (0), or a new generic numbered object (1).
int pdf_refer_named(qx_device_pdf *pdev, const byte *name, uint size, cos_object_t **ppco);
// 0 when the name had an object, 1 when one was made; rangecheck when the
// name's object already has a type.
int pdf_make_named(qx_device_pdf *pdev, const byte *name, uint size, const cos_object_procs *procs,
                   cos_object_t **ppco, bool assign_id);
// typecheck unless the object has that type.
int pdf_get_named(qx_device_pdf *pdev, const byte *name, uint size, const cos_object_procs *procs,
                  cos_object_t **ppco);
int pdf_push_namespace(qx_device_pdf *pdev);
int pdf_pop_namespace(qx_device_pdf *pdev);
// The object pdfmark NI announced for the next image, taken off the current
// NI stack; none when the stack is empty or the object can no longer become
// an image (written already, or of another type).
cos_dict_t *pdf_take_named_image(qx_device_pdf *pdev);
// Puts it back for the image drawn in this one's place.
int pdf_give_back_named_image(qx_device_pdf *pdev, cos_dict_t *named);
// The names of pco stand for a resource's object from now on: the
// resource owns it, and popping the namespace no longer frees it.
void pdf_named_to_resource(qx_device_pdf *pdev, const cos_object_t *pco);
// Writes the defined, numbered objects of every local namespace level.
int pdf_write_all_named_objects(qx_device_pdf *pdev);
// Frees every namespace level's dictionary of names (not the global one).
void pdf_free_namespaces(qx_device_pdf *pdev);

// 1 with a token (its start in *ptoken, *pscan after it), 0 at the end,
// rangecheck for malformed text.
int pdf_scan_token(const byte **pscan, const byte *end, const byte **ptoken);
// The same with an array, dictionary or procedure as one token.
int pdf_scan_token_composite(const byte **pscan, const byte *end, const byte **ptoken);
// Whether the text is one token or composite, its strings closed.
bool pdf_operand_is_one_token(const byte *data, uint size);
// Each "{name}" reference replaced by " N 0 R "; the text itself (nothing
// allocated) when it has none.
int pdf_replace_names(qx_device_pdf *pdev, const byte *data, uint size, const byte **pout,
                      uint *pout_size, byte **pallocated);

// ---- pdfmark processing (pdf_mark.cpp) ---------------------------------------------
int pdfmark_process(qx_device_pdf *pdev, const qm_param_string_array *pma);
// Document close: the outline levels, the articles, the page labels.
int pdfmark_close_outline(qx_device_pdf *pdev);
int pdfmark_write_article(qx_device_pdf *pdev, const pdf_article_t *part);
int pdfmark_end_pagelabels(qx_device_pdf *pdev);
// Leaves a form that BP began and no EP ended.
int pdfmark_end_forms(qx_device_pdf *pdev);
// Opens the document's pdfmark state (called by the open) and writes the
// outline root, articles, Dests and page labels, giving the Catalog's
// entries for them (called by the close before the Catalog).
int pdfmark_open_document(qx_device_pdf *pdev);
int pdfmark_close_document(qx_device_pdf *pdev, cos_dict_t *catalog_entries);
void pdfmark_free_document(qx_device_pdf *pdev);
