// The two inflate engines behind inflate_engine.hpp.
#include "read/inflate_engine.hpp"

#ifdef DALK_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace dalk {

namespace {

int run_zlib(inflate_engine *e) {
    z_stream *zs = &e->zs;
    zs->next_in = const_cast<Bytef *>(e->next_in);
    zs->avail_in = e->avail_in;
    zs->next_out = e->next_out;
    zs->avail_out = e->avail_out;
    const int ret = inflate(zs, Z_PARTIAL_FLUSH);
    e->total_in += e->avail_in - zs->avail_in;
    e->total_out += e->avail_out - zs->avail_out;
    e->next_in = zs->next_in;
    e->avail_in = zs->avail_in;
    e->next_out = zs->next_out;
    e->avail_out = zs->avail_out;
    e->msg = zs->msg;
    return ret;
}

#ifdef DALK_HAVE_ISAL

// zlib's checks of the two header bytes, in zlib's order and words; null
// when they pass. zlib's own window is 32K whatever the header declares, so
// neither engine limits distances to the declared window.
const char *header_fault(const uint8_t *h) {
    if (((uint32_t{h[0]} << 8) | h[1]) % 31 != 0) return "incorrect header check";
    if ((h[0] & 0x0f) != Z_DEFLATED) return "unknown compression method";
    if ((h[0] >> 4) + 8 > 15) return "invalid window size";
    return nullptr;
}

// ISA-L's faults in zlib's words where zlib has one for the same fault.
// ISA-L reports every bad block header (type, stored lengths, code sets)
// as one fault and every bad code as another, so those two keep texts of
// their own.
const char *isal_message(int ret) {
    switch (ret) {
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        case ISAL_INCORRECT_CHECKSUM:
            return "incorrect data check";
        case ISAL_INVALID_BLOCK:
            return "invalid block header";
        case ISAL_INVALID_SYMBOL:
            return "invalid literal/length or distance code";
        default:
            return "invalid compressed data";
    }
}

// ISA-L's fault in zlib's words, where a bad block header of the reserved
// type 3 is told apart for the first block: ISA-L has then taken just its
// three header bits. Later blocks' headers start at bits this wrapper does
// not see, and keep ISA-L's one text for all header faults.
const char *isal_fault(const inflate_engine *e, const inflate_state *st, int ret) {
    if (ret == ISAL_INVALID_BLOCK) {
        const int64_t bits = 8 * (int64_t(e->total_in) - 2) - st->read_in_length;
        if (bits == 3 && ((e->first_byte >> 1) & 3) == 3) return "invalid block type";
    }
    return isal_message(ret);
}

int finish_isal(inflate_engine *e, int status, const char *msg) {
    e->status = status;
    e->msg = msg;
    return status;
}

// Bytes ISA-L decoded into its own buffer and has not handed out yet.
uint32_t isal_pending(const inflate_state *st) {
    const int32_t n = st->tmp_out_valid - st->tmp_out_processed;
    return n > 0 ? uint32_t(n) : 0;
}

// A fault held back (see run_isal): the bytes decoded before it are handed
// out first, then the fault is reported as zlib reports it, with the bytes
// of the same call.
int run_held_fault(inflate_engine *e) {
    inflate_state *st = e->isal;
    uint32_t n = isal_pending(st);
    if (n > e->avail_out) n = e->avail_out;
    std::memcpy(e->next_out, st->tmp_out_buffer + st->tmp_out_processed, n);
    st->tmp_out_processed += int32_t(n);
    e->next_out += n;
    e->avail_out -= n;
    e->total_out += n;
    if (isal_pending(st) != 0 || (e->avail_out == 0 && n != 0)) return n != 0 ? Z_OK : Z_BUF_ERROR;
    e->held = 0;
    e->msg = e->held_msg;
    return e->status;
}

int run_isal(inflate_engine *e) {
    if (e->held) return run_held_fault(e);
    if (e->status != Z_OK) return e->status;
    const uint32_t in_before = e->avail_in, out_before = e->avail_out;
    auto progress = [&]() {
        return e->avail_in != in_before || e->avail_out != out_before ? Z_OK : Z_BUF_ERROR;
    };
    // The header, byte by byte as zlib takes it: two bytes, then with a
    // preset dictionary its 4-byte identifier.
    while (e->header_have < 2 && e->avail_in != 0) {
        e->header[e->header_have++] = *e->next_in++;
        e->avail_in--;
        e->total_in++;
        if (e->header_have == 2) {
            if (const char *fault = header_fault(e->header))
                return finish_isal(e, Z_DATA_ERROR, fault);
        }
    }
    if (e->header_have < 2) return progress();
    if (e->header[1] & 0x20) {
        while (e->header_have < 6 && e->avail_in != 0) {
            e->header[e->header_have++] = *e->next_in++;
            e->avail_in--;
            e->total_in++;
        }
        return e->header_have == 6 ? finish_isal(e, Z_NEED_DICT, nullptr) : progress();
    }

    inflate_state *st = e->isal;
    if (e->total_in == 2 && e->avail_in != 0) e->first_byte = *e->next_in;
    st->next_in = const_cast<uint8_t *>(e->next_in);
    st->avail_in = e->avail_in;
    st->next_out = e->next_out;
    st->avail_out = e->avail_out;
    const int ret = isal_inflate(st);
    e->settle_vectors();
    const uint32_t used = e->avail_in - st->avail_in;
    e->total_in += used;
    e->total_out += e->avail_out - st->avail_out;
    e->next_in = st->next_in;
    e->avail_in = st->avail_in;
    e->next_out = st->next_out;
    e->avail_out = st->avail_out;
    if (ret < 0) {
        // ISA-L decodes ahead into its own buffer and can meet a fault
        // there with bytes before it not yet handed out; zlib hands them
        // out first, and meets the fault only when asked for more once its
        // output is full. The fault waits for those bytes.
        e->status = Z_DATA_ERROR;
        e->held = 1;
        e->held_msg = isal_fault(e, st, ret);
        const int held = run_held_fault(e);
        return held == Z_BUF_ERROR ? progress() : held;
    }
    if (st->block_state == ISAL_BLOCK_FINISH) {
        // ISA-L reads ahead into its bit buffer; bytes past the trailer go
        // back, so that what follows the stream is seen as zlib leaves it.
        // Those taken by an earlier call cannot be handed back through this
        // piece's pointers, but the count stays exact.
        uint32_t spare = static_cast<uint32_t>(st->read_in_length) / 8;
        e->total_in -= spare;
        if (spare > used) spare = used;
        e->next_in -= spare;
        e->avail_in += spare;
        return finish_isal(e, Z_STREAM_END, nullptr);
    }
    return progress();
}

#endif  // DALK_HAVE_ISAL

}  // namespace

bool inflate_engine_available(uint8_t kind) {
#ifdef DALK_HAVE_ISAL
    if (kind == inflate_engine_isal) return true;
#endif
    return kind == inflate_engine_zlib;
}

int inflate_engine_init(dalk_struct *ctx, inflate_engine *e, uint8_t kind) {
    *e = inflate_engine{};
    e->kind = kind;
    e->settle_vectors = ctx->kernels.settle_vectors;
    if (!inflate_engine_available(kind)) return Z_STREAM_ERROR;
    if (kind == inflate_engine_zlib) {
        e->zs.zalloc = zalloc;
        e->zs.zfree = zfree;
        e->zs.opaque = ctx;
        const int ret = inflateInit(&e->zs);
        if (ret != Z_OK) return ret == Z_MEM_ERROR ? Z_MEM_ERROR : Z_STREAM_ERROR;
        e->ready = 1;
        return Z_OK;
    }
#ifdef DALK_HAVE_ISAL
    e->isal = static_cast<inflate_state *>(dalk_malloc_warn(ctx, sizeof(inflate_state)));
    if (e->isal == nullptr) return Z_MEM_ERROR;
    // Never a byte of uninitialised memory in its buffers, whatever a
    // damaged stream makes it copy.
    std::memset(static_cast<void *>(e->isal), 0, sizeof(inflate_state));
    e->ready = 1;
    return inflate_engine_reset(e);
#else
    return Z_STREAM_ERROR;
#endif
}

int inflate_engine_run(inflate_engine *e) {
    if (!e->ready) return Z_STREAM_ERROR;
#ifdef DALK_HAVE_ISAL
    if (e->kind == inflate_engine_isal) return run_isal(e);
#endif
    return run_zlib(e);
}

int inflate_engine_reset(inflate_engine *e) {
    if (!e->ready) return Z_STREAM_ERROR;
    e->total_in = e->total_out = 0;
    e->msg = nullptr;
    if (e->kind == inflate_engine_zlib) return inflateReset(&e->zs);
#ifdef DALK_HAVE_ISAL
    isal_inflate_init(e->isal);
    // Raw deflate data followed by the Adler-32 trailer, which ISA-L checks.
    e->isal->crc_flag = ISAL_ZLIB_NO_HDR_VER;
    e->header_have = 0;
    e->status = Z_OK;
    e->held = 0;
    e->held_msg = nullptr;
#endif
    return Z_OK;
}

void inflate_engine_end(dalk_struct *ctx, inflate_engine *e) {
    if (e->ready && e->kind == inflate_engine_zlib) inflateEnd(&e->zs);
    dalk_free(ctx, e->isal);
    e->isal = nullptr;
    e->ready = 0;
}

}  // namespace dalk
