// Encryption of the written document (pdf_encrypt.cpp).
#pragma once

#include "pdfout/pdf_device.h"
#include "stream/filter_rc4.h"

// Checks the encryption parameters (a message and rangecheck for each
// refusal) and computes O, U and the file key; encryption is on afterwards.
int pdf_compute_encryption_data(qx_device_pdf *pdev);
// Whether what is written for the object is encrypted (the object numbers
// 0 and -1 mean none, or in clear).
inline bool pdf_encrypting(const qx_device_pdf *pdev, long object_id)
{
    return pdev->EncryptionV > 0 && object_id > 0;
}
// The object's RC4 key; returns its length.
int pdf_object_key(const qx_device_pdf *pdev, long object_id, byte key[16]);
int pdf_encrypt_init(const qx_device_pdf *pdev, long object_id, stream_arcfour_state *pst);
// An RC4 encoding filter keyed for the object on top of *ps (nothing when
// the document is not encrypted).
int pdf_begin_encrypt(qx_device_pdf *pdev, stream **ps, long object_id);
// Encrypts a buffer in place with the object's key.
void pdf_encrypt_buffer(const qx_device_pdf *pdev, long object_id, byte *data, uint size);
// The Encrypt dictionary as a new object when encrypting; *pid its number or 0.
int pdf_write_encrypt_dict(qx_device_pdf *pdev, long *pid);
