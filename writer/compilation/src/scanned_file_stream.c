/*
 * Gives libisofs a stream over one source file that always yields the size recorded by the scan.
 * sf_open opens the path and accepts only a regular file. sf_read fills each request from the
 * file, pads with zeros past its end and never goes beyond the scanned size. sf_close compares the
 * file's real size with the scanned one. Open and read failures, size changes and cancellation
 * pass through the caller's observer, which each stream only points at.
 * qpx_scanned_file_stream_new allocates the state with fd -1, so close and free do nothing before
 * an open.
 */
#include "scanned_file_stream.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct scanned_file {
    char *path;
    off_t size;     /* as scanned: what the image stores */
    /* Bytes handed to libisofs, counted as requested; padding zeros are included. */
    off_t done;     /* bytes delivered since open */
    /* Bytes actually read from the file. This is its true length once at_end is set. */
    off_t on_disk;  /* bytes the file gave before its end */
    int fd;
    int at_end;
    ino_t id;
    const struct qpx_stream_observer *observer;
};

/* Counters reset on each open, so a second pass over a repeatable stream starts from the
   beginning. */
static int sf_open(IsoStream *stream) {
    struct scanned_file *f = stream->data;
    const struct qpx_stream_observer *o = f->observer;
    f->done = 0;
    f->on_disk = 0;
    f->at_end = 0;
    /* O_NONBLOCK: a source replaced by a FIFO since the scan cannot hang the build. */
    f->fd = open(f->path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    /* O_NOFOLLOW makes a symlink at the path fail to open. Any open file that is not regular is
       closed and reported as EINVAL. */
    if (f->fd >= 0 && (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(f->fd);
        f->fd = -1;
        errno = EINVAL;
    }
    if (f->fd < 0) {
        /* The observer hears the errno before libisofs gets ISO_FILE_CANT_ADD. */
        if (o->failed) o->failed(o->context, f->path, errno);
        return ISO_FILE_CANT_ADD;
    }
    return ISO_SUCCESS;
}

static int sf_close(IsoStream *stream) {
    struct scanned_file *f = stream->data;
    const struct qpx_stream_observer *o = f->observer;
    if (f->fd < 0) return ISO_SUCCESS;
    struct stat st;
    off_t now = f->on_disk;
    /* Without reaching the end, the file held at least the scanned size; a larger fstat size means
       it grew. For example, a file scanned at 10,000 bytes and now 15,000 is reported as 15,000.
       One that shrank to 4,000 bytes hit its end, so on_disk reports 4,000. */
    if (!f->at_end && fstat(f->fd, &st) == 0) now = st.st_size > f->size ? st.st_size : f->size;
    if (now != f->size && o->size_changed) o->size_changed(o->context, f->path, f->size, now);
    close(f->fd);
    f->fd = -1;
    return ISO_SUCCESS;
}

static off_t sf_get_size(IsoStream *stream) { return ((struct scanned_file *)stream->data)->size; }

static int sf_read(IsoStream *stream, void *buf, size_t count) {
    struct scanned_file *f = stream->data;
    const struct qpx_stream_observer *o = f->observer;
    if (f->fd < 0) return ISO_FILE_NOT_OPENED;
    /* Cancellation is checked before any reading, and its answer stops the copy at once. */
    if (o->cancelled && o->cancelled(o->context)) return ISO_CANCELED;
    /* Requests are cut to what remains of the scanned size, so a grown file yields no extra bytes. */
    if ((off_t)count > f->size - f->done) count = (size_t)(f->size - f->done);
    size_t got = 0;
    while (got < count && !f->at_end) {
        ssize_t n = read(f->fd, (char *)buf + got, count - got);
        /* An interrupted read is retried. Any other error is reported and ends the stream with
           ISO_FILE_READ_ERROR. */
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (o->failed) o->failed(o->context, f->path, errno);
            return ISO_FILE_READ_ERROR;
        }
        if (n == 0) f->at_end = 1;
        got += (size_t)n;
        f->on_disk += n;
    }
    if (got < count) memset((char *)buf + got, 0, count - got); /* shrank: zeros up to the scanned size */
    /* done advances by the full count even when part of it was padding, so the stream always
       delivers exactly size bytes. */
    f->done += (off_t)count;
    if (o->delivered) o->delivered(o->context, count);
    return (int)count;
}

static int sf_is_repeatable(IsoStream *stream) {
    (void)stream;
    /* Reopening reads the file again from the start, so the contents can be produced more than
       once. */
    return 1;
}

/* The triple identifies the stream to libisofs. The filesystem and device parts are zero, and the
   per-stream id keeps streams apart. */
static void sf_get_id(IsoStream *stream, unsigned int *fs_id, dev_t *dev_id, ino_t *ino_id) {
    struct scanned_file *f = stream->data;
    *fs_id = 0;
    *dev_id = 0;
    *ino_id = f->id;
}

static void sf_free(IsoStream *stream) {
    struct scanned_file *f = stream->data;
    if (f->fd >= 0) close(f->fd);
    free(f->path);
    free(f);
}

/* Leaves the size as scanned, whatever the file holds now. */
static int sf_update_size(IsoStream *stream) {
    (void)stream;
    return ISO_SUCCESS;
}

/* Version 1 interface of type "user", with the optional later members left NULL. */
static IsoStreamIface scanned_file_class = {
    1, "user", sf_open, sf_close, sf_get_size, sf_read, sf_is_repeatable, sf_get_id, sf_free, sf_update_size,
    NULL, NULL, NULL};

int qpx_scanned_file_stream_new(const char *path, off_t size, const struct qpx_stream_observer *observer,
                                IsoStream **stream) {
    struct scanned_file *f = calloc(1, sizeof *f);
    IsoStream *s = calloc(1, sizeof *s);
    char *copy = strdup(path);
    /* free accepts NULL, so whichever allocations succeeded are released together. */
    if (!f || !s || !copy) {
        free(f);
        free(s);
        free(copy);
        return ISO_OUT_OF_MEM;
    }
    f->path = copy;
    f->size = size;
    f->fd = -1;
    f->observer = observer;
    /* Each stream takes the next serial number as its id. */
    f->id = serial_id++;
    s->class = &scanned_file_class;
    s->refcount = 1;
    s->data = f;
    *stream = s;
    return ISO_SUCCESS;
}
