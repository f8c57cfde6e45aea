// Encryption of the written document: the standard security handler with
// RC4, revisions 2 (40-bit keys) and 3 (40 to 128 bits). The O and U values
// and the file key are computed at open; each indirect object's strings
// and stream data are then encrypted with a key of its own as they are
// written. RC4 protects weakly; it is what these two revisions define.
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/md5.h"
#include "pdfout/pdf_encrypt.h"
#include "stream/stream_print.h"

namespace {

// The password padding of the standard security handler.
const byte pad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                      0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                      0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

void pad_password(const qm_param_string &p, byte out[32])
{
    const uint n = p.size < 32 ? p.size : 32;
    if (n > 0)
        std::memcpy(out, p.data, n);
    std::memcpy(out + n, pad, 32 - n);
}

void md5(const byte *data, int size, byte digest[16])
{
    qm_md5_state_t st;
    qm_md5_init(&st);
    qm_md5_append(&st, data, size);
    qm_md5_finish(&st, digest);
}

// Revision 3 strengthens a key: 50 more MD5 rounds over its first n bytes.
void md5_rounds_50(byte digest[16], int n)
{
    for (int i = 0; i < 50; ++i)
        md5(digest, n, digest);
}

void rc4(const byte *key, int n, byte *data, int size)
{
    stream_arcfour_state st;
    s_arcfour_set_key(&st, key, n);
    s_arcfour_process_buffer(&st, data, size);
}

// Revision 3's 19 further RC4 passes, each under the key XORed with the
// pass number.
void rc4_rounds_19(byte *data, int size, const byte *key, int n)
{
    byte k[16];
    for (int i = 1; i <= 19; ++i) {
        for (int j = 0; j < n; ++j)
            k[j] = (byte)(key[j] ^ i);
        rc4(k, n, data, size);
    }
}

int refuse(qx_device_pdf *pdev, const char *message)
{
    qm_lprintf(pdev->memory, "%s", message);
    qm_return_error(qm_error_rangecheck);
}

}  // namespace

int pdf_compute_encryption_data(qx_device_pdf *pdev)
{
    pdev->EncryptionV = 0;
    if (pdev->PDFX && pdev->KeyLength != 0)
        return refuse(pdev, "Encryption is not allowed in a PDF/X doucment.\n");
    int key_length = pdev->KeyLength == 0 ? 40 : pdev->KeyLength;
    const int V = key_length == 40 ? 1 : 2;
    if (V > 1 && pdev->CompatibilityLevel < 1.4)
        return refuse(pdev, "PDF 1.3 only supports 40 bits keys.\n");
    const int R = pdev->EncryptionR == 0 ? 2 : pdev->EncryptionR;
    if (R != 2 && R != 3)
        return refuse(pdev, "Encryption revisions 2 and 3 are only supported.\n");
    if (R == 3 && pdev->CompatibilityLevel < 1.4)
        return refuse(pdev, "PDF 1.3 only supports the encryption revision 2.\n");
    if (key_length > 128)
        return refuse(pdev, "The maximal length of PDF encryption key is 128 bits.\n");
    if (key_length % 8 != 0 || key_length <= 0)
        return refuse(pdev, "PDF encryption key length must be a multiple of 8.\n");
    if (R == 2 && ((uint32_t)pdev->Permissions & 0xFFFFFFC3u) != 0xFFFFFFC0u)
        return refuse(pdev, "Some of Permissions are not allowed with R=2.\n");
    if (V == 2 && R == 2 && key_length > 40)
        return refuse(pdev, "Encryption version 2 revision 2 with KeyLength > 40 appears "
                            "incompatible to some viewers. With long keys use revision 3.\n");
    const int n = key_length / 8;
    byte owner[32], user[32], digest[16];
    pad_password(pdev->OwnerPassword, owner);
    pad_password(pdev->UserPassword, user);
    // O: the padded user password under a key from the owner password.
    md5(owner, 32, digest);
    if (R == 3)
        md5_rounds_50(digest, n);
    std::memcpy(pdev->EncryptionO, user, 32);
    rc4(digest, n, pdev->EncryptionO, 32);
    if (R == 3)
        rc4_rounds_19(pdev->EncryptionO, 32, digest, n);
    // The file key.
    qm_md5_state_t st;
    qm_md5_init(&st);
    qm_md5_append(&st, user, 32);
    qm_md5_append(&st, pdev->EncryptionO, 32);
    const uint32_t P = (uint32_t)pdev->Permissions;
    const byte pb[4] = {(byte)P, (byte)(P >> 8), (byte)(P >> 16), (byte)(P >> 24)};
    qm_md5_append(&st, pb, 4);
    qm_md5_append(&st, pdev->fileID, 16);
    if (R == 3 && !pdev->EncryptMetadata) {
        static const byte ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        qm_md5_append(&st, ff, 4);
    }
    qm_md5_finish(&st, digest);
    if (R == 3)
        md5_rounds_50(digest, n);
    std::memcpy(pdev->EncryptionKey, digest, n);
    // U.
    if (R == 2) {
        std::memcpy(pdev->EncryptionU, pad, 32);
        rc4(pdev->EncryptionKey, n, pdev->EncryptionU, 32);
    } else {
        qm_md5_init(&st);
        qm_md5_append(&st, pad, 32);
        qm_md5_append(&st, pdev->fileID, 16);
        qm_md5_finish(&st, digest);
        rc4(pdev->EncryptionKey, n, digest, 16);
        rc4_rounds_19(digest, 16, pdev->EncryptionKey, n);
        std::memcpy(pdev->EncryptionU, digest, 16);
        std::memcpy(pdev->EncryptionU + 16, pad, 16);
    }
    pdev->EncryptionKeyBits = key_length;
    pdev->EncryptionRevision = R;
    pdev->EncryptionV = V;
    return 0;
}

int pdf_object_key(const qx_device_pdf *pdev, long object_id, byte key[16])
{
    const int n = pdev->EncryptionKeyBits / 8;
    byte buf[16 + 5];
    std::memcpy(buf, pdev->EncryptionKey, n);
    buf[n] = (byte)object_id;
    buf[n + 1] = (byte)(object_id >> 8);
    buf[n + 2] = (byte)(object_id >> 16);
    buf[n + 3] = buf[n + 4] = 0;
    byte digest[16];
    md5(buf, n + 5, digest);
    const int len = n + 5 < 16 ? n + 5 : 16;
    std::memcpy(key, digest, len);
    return len;
}

int pdf_encrypt_init(const qx_device_pdf *pdev, long object_id, stream_arcfour_state *pst)
{
    byte key[16];
    const int len = pdf_object_key(pdev, object_id, key);
    return s_arcfour_set_key(pst, key, len);
}

int pdf_begin_encrypt(qx_device_pdf *pdev, stream **ps, long object_id)
{
    if (!pdf_encrypting(pdev, object_id))
        return 0;
    qm_memory_t *mem = pdev->pdf_memory;
    stream_state *st = s_alloc_state(mem, &st_arcfour_state, "psdf_encrypt");
    if (st == nullptr)
        qm_return_error(qm_error_VMerror);
    stream *s = s_add_filter(ps, &s_arcfour_template, st, mem);
    if (s == nullptr) {
        qm_free_object(mem, st, "psdf_encrypt");
        qm_return_error(qm_error_VMerror);
    }
    // The key goes in after the filter is set up, which starts the state anew.
    return pdf_encrypt_init(pdev, object_id, reinterpret_cast<stream_arcfour_state *>(s->state));
}

void pdf_encrypt_buffer(const qx_device_pdf *pdev, long object_id, byte *data, uint size)
{
    stream_arcfour_state st;
    if (pdf_encrypt_init(pdev, object_id, &st) >= 0)
        s_arcfour_process_buffer(&st, data, (int)size);
}

int pdf_write_encrypt_dict(qx_device_pdf *pdev, long *pid)
{
    *pid = 0;
    if (pdev->EncryptionV == 0)
        return 0;
    const long id = pdf_begin_obj(pdev, resourceEncrypt);
    stream *s = pdev->strm;
    stream_puts(s, "<<");
    stream_puts(s, "/Filter /Standard ");
    pprintld1(s, "/V %ld ", (long)pdev->EncryptionV);
    pprintld1(s, "/Length %ld ", (long)pdev->EncryptionKeyBits);
    pprintld1(s, "/R %ld ", (long)pdev->EncryptionRevision);
    pprintld1(s, "/P %ld ", (long)pdev->Permissions);
    stream_puts(s, "/O ");
    // In clear: the reader needs them to find the key.
    s_write_ps_string(s, pdev->EncryptionO, 32, 0);
    stream_puts(s, "\n/U ");
    s_write_ps_string(s, pdev->EncryptionU, 32, 0);
    stream_puts(s, ">>\n");
    *pid = id;
    return pdf_end_obj(pdev, resourceEncrypt);
}
