/* File contents for the ISO image exactly as large as the folder scan found
 * them: a file that shrank since is padded with zeros, one that grew is cut,
 * and the owner is told either way. Written in C because libisofs's stream
 * interface has a member named "class". */
#ifndef QPX_SCANNED_FILE_STREAM_H
#define QPX_SCANNED_FILE_STREAM_H

#include <stdint.h>
#include <sys/types.h>
#include <fcntl.h>
#include <libisofs/libisofs.h>

#ifdef __cplusplus
extern "C" {
#endif

struct qpx_stream_observer {
    void *context;
    /* The file's size differs from the scanned one (it is stored as scanned). */
    void (*size_changed)(void *context, const char *path, int64_t scanned, int64_t now);
    /* The file could not be opened or read (errno value). */
    void (*failed)(void *context, const char *path, int error);
    /* Nonzero ends the copy at once. */
    int (*cancelled)(void *context);
    /* Bytes of file contents delivered so far (progress). */
    void (*delivered)(void *context, size_t bytes);
};

/* A new stream (reference count 1) over `path` of `size` bytes; the observer
 * must outlive it. 1 on success, a libisofs error code otherwise. */
int qpx_scanned_file_stream_new(const char *path, off_t size, const struct qpx_stream_observer *observer,
                                IsoStream **stream);

#ifdef __cplusplus
}
#endif

#endif
