/*
 * Builds an ISO 9660 image with Rock Ridge and Joliet from a compilation tree through libisofs and
 * hands it out as a forward-only stream of 2,048-byte sectors. The constructor initialises the
 * library once and fills the observer that each file stream made by add_folder points at. It then
 * adds the tree recursively and asks libisofs for a burn source, whose size fixes sector_count.
 * read serialises callers on a mutex, discards bytes up to the requested sector and pulls the
 * requested ones, so position_ only grows. Failures seen by file streams reach BuildState through
 * the observer, and pull turns them into BuildError when the stream ends early.
 */
#include "iso_image_source.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#define LIBISOFS_WITHOUT_LIBBURN 1
#include <cstdint>
#include <fcntl.h>
#include <libisofs/libisofs.h>

#include "build_texts.h"
#include "scanned_file_stream.h"

namespace qpx::compilation_writer {

using compilation::CDirInfo;
using compilation::CFileInfo;

namespace {

constexpr char kPublisher[] = "QPXEdit V1.0";
constexpr char kDataPreparer[] = "QPXWrite V1.0";

// iso_init runs once per process under call_once. Its result stays in a static, so after a failed
// initialisation every later call throws again instead of retrying.
void init_library() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        result = iso_init();
        if (result >= 0) {
            // Names reach libisofs in UTF-8 whatever the locale says.
            char charset[] = "UTF-8";
            iso_set_local_charset(charset, 0);
            char never[] = "NEVER", print[] = "FAILURE", prefix[] = "libisofs";
            // libisofs queues no messages and prints only those of FAILURE severity or worse,
            // tagged with the given prefix.
            iso_set_msgs_severities(never, print, prefix);
        }
    });
    if (result < 0) throw std::runtime_error("libisofs cannot be initialised");
}

// Falls back to the numeric code when libisofs has no text for it, giving e.g. "error -5".
std::string iso_error_text(int code) {
    const char* text = iso_error_to_msg(code);
    return text ? text : "error " + std::to_string(code);
}

BuildState& state_of(void* context) { return *static_cast<BuildState*>(context); }

// Connects stream events to the build: size changes are logged, open or read failures are recorded
// as source failures, and the cancel flag is polled on each stream read. The lambdas capture
// nothing, so they convert to plain function pointers, and the context carries the BuildState.
// With no progress callback set, streams skip that report.
void fill_observer(qpx_stream_observer& observer, BuildState& state) {
    observer.context = &state;
    observer.size_changed = [](void* c, const char* path, std::int64_t scanned, std::int64_t now) {
        state_of(c).log(texts::format(texts::kSizeChanged, {path, std::to_string(scanned), std::to_string(now)}));
    };
    observer.failed = [](void* c, const char* path, int error) {
        state_of(c).source_failed(texts::format(texts::kCannotOpen, {path, std::strerror(error)}));
    };
    observer.cancelled = [](void* c) -> int { return state_of(c).cancel.load() ? 1 : 0; };
    observer.delivered = nullptr;
}

}  // namespace

IsoImageSource::IsoImageSource(compilation::CDataInfo& data, BuildState& state)
    : state_(state), observer_(std::make_unique<qpx_stream_observer>()) {
    // The observer is filled before any stream exists, because each stream keeps a pointer to it
    // and libisofs's writer thread calls it later.
    init_library();
    fill_observer(*observer_, state);
    int rc = iso_image_new(data.m_strName.c_str(), &image_);
    if (rc < 0) throw std::runtime_error("libisofs: " + iso_error_text(rc));
    iso_image_set_publisher_id(image_, kPublisher);
    iso_image_set_data_preparer_id(image_, kDataPreparer);
    IsoDir* root = iso_image_get_root(image_);
    iso_node_set_mtime(reinterpret_cast<IsoNode*>(root), static_cast<time_t>(data.m_tModified));
    // If adding the tree throws, the image is released here, since a throwing constructor never
    // runs the destructor.
    try {
        add_folder(root, data);
    } catch (...) {
        iso_image_unref(image_);
        throw;
    }

    IsoWriteOpts* opts = nullptr;
    rc = iso_write_opts_new(&opts, 0);
    if (rc < 0) {
        iso_image_unref(image_);
        throw std::runtime_error("libisofs: " + iso_error_text(rc));
    }
    // ISO 9660 level 2 names, with a Rock Ridge tree and a Joliet tree beside them.
    iso_write_opts_set_iso_level(opts, 2);
    iso_write_opts_set_rockridge(opts, 1);
    iso_write_opts_set_joliet(opts, 1);
    // Joliet names as the user gave them: no ";1", no dot forced onto a name
    // without extension (ISO 9660 names keep both).
    iso_write_opts_set_omit_version_numbers(opts, 2);
    iso_write_opts_set_no_force_dots(opts, 2);
    // Zero for every replace mode keeps the permissions, owners and times that add_folder set on
    // each node.
    iso_write_opts_set_replace_mode(opts, 0, 0, 0, 0);
    rc = iso_image_create_burn_source(image_, opts, &burn_);
    iso_write_opts_free(opts);
    if (rc < 0) {
        burn_ = nullptr;
        iso_image_unref(image_);
        throw std::runtime_error("libisofs cannot lay out the image: " + iso_error_text(rc));
    }
    // The size is known once the layout exists. For example, 1,468,416 bytes give 717 sectors, and
    // the clamp keeps the count within 32 bits.
    const off_t bytes = burn_->get_size(burn_);
    sectors_ = static_cast<std::uint32_t>(std::min<off_t>(bytes / 2048, UINT32_MAX));
}

IsoImageSource::~IsoImageSource() {
    if (burn_) {
        // Stops the generating thread when the image was not read to its end.
        if (position_ < std::uint64_t{sectors_} * 2048) burn_->cancel(burn_);
        // Releases libisofs's state for the source, then the burn_source struct itself.
        burn_->free_data(burn_);
        std::free(burn_);
    }
    if (image_) iso_image_unref(image_);
}

// Mirrors one folder's children under parent, recursing into subfolders. The first child libisofs
// refuses throws BuildError naming its tree path. Nodes already added stay in the image, which the
// constructor releases.
void IsoImageSource::add_folder(void* iso_dir, CDirInfo& folder) {
    auto* parent = static_cast<IsoDir*>(iso_dir);
    for (auto& child_ptr : folder.m_children) {
        CFileInfo& child = *child_ptr;
        if (!child.HasKnownSize()) continue;  // its source vanished
        const char* name = child.m_strName.c_str();
        IsoNode* node = nullptr;
        int rc;
        if (child.IsFolder()) {
            IsoDir* dir = nullptr;
            // A subfolder's contents are added only when its node was created; otherwise the error
            // is thrown below.
            rc = iso_tree_add_new_dir(parent, name, &dir);
            node = reinterpret_cast<IsoNode*>(dir);
            if (rc >= 0) add_folder(dir, static_cast<CDirInfo&>(child));
        } else if (child.IsSymlink()) {
            IsoSymlink* link = nullptr;
            rc = iso_tree_add_new_symlink(parent, name, child.m_strLinkTarget.c_str(), &link);
            node = reinterpret_cast<IsoNode*>(link);
        } else {
            IsoStream* stream = nullptr;
            // The stream carries the scanned size, not the current one; a size changed since the
            // scan is dealt with while the stream is read.
            rc = qpx_scanned_file_stream_new(child.m_strSource.c_str(), static_cast<off_t>(child.m_nSize),
                                             observer_.get(), &stream);
            IsoFile* file = nullptr;
            if (rc >= 0) {
                rc = iso_tree_add_new_file(parent, name, stream, &file);
                // The tree did not take the stream, so its single reference is dropped here.
                if (rc < 0) iso_stream_unref(stream);
            }
            node = reinterpret_cast<IsoNode*>(file);
        }
        if (rc < 0) throw BuildError(texts::kBadName, texts::format(texts::kBadName, {child.GetTreePath(""), iso_error_text(rc)}));
        const bool folder_node = child.IsFolder();
        // Items without a source path get 0755 for folders and 0644 otherwise; the others keep
        // their scanned mode.
        mode_t mode = child.m_strSource.empty() ? (folder_node ? 0755 : 0644) : child.m_nMode;
        // Folders always get owner read, write and search, so a scanned 0555 becomes 0755 and the
        // extracted tree stays usable by its owner.
        if (folder_node) mode |= 0700;
        if (!child.IsSymlink()) iso_node_set_permissions(node, mode);
        // Owner and group are those of the building process, not of the source files.
        iso_node_set_uid(node, ::getuid());
        iso_node_set_gid(node, ::getgid());
        iso_node_set_mtime(node, static_cast<time_t>(child.m_tModified));
        iso_node_set_atime(node, static_cast<time_t>(child.m_tModified));
        iso_node_set_ctime(node, static_cast<time_t>(child.m_tModified));
    }
}

// Reads exactly bytes from the burn source in chunks of at most 1 MiB, since read_xt takes an int
// count, and checks cancellation before each chunk. A read returning zero or less is explained in
// order: cancellation first, then the first source failure the observer recorded, else a
// runtime_error naming the byte reached.
void IsoImageSource::pull(std::uint8_t* into, std::size_t bytes) const {
    while (bytes > 0) {
        if (state_.cancel.load()) throw BuildError(texts::kCancelled, texts::format(texts::kCancelled));
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes, 1 << 20));
        const int got = burn_->read_xt(burn_, into, chunk);
        if (got <= 0) {
            if (state_.cancel.load()) throw BuildError(texts::kCancelled, texts::format(texts::kCancelled));
            const std::string failure = state_.first_source_failure();
            if (!failure.empty()) throw BuildError(texts::kCannotOpen, failure);
            throw std::runtime_error("libisofs ended the image early, at byte " + std::to_string(position_));
        }
        into += got;
        bytes -= static_cast<std::size_t>(got);
        position_ += static_cast<std::uint64_t>(got);
    }
}

// The mutex keeps position_ and skip_ consistent across callers. For example, with position_ at 0
// and first at 16, wanted is 32,768, so 32,768 bytes are pulled into skip_ and dropped before out
// is filled.
void IsoImageSource::read(std::uint32_t first, std::span<std::uint8_t> out) const {
    std::lock_guard lock(mutex_);
    const std::uint64_t wanted = std::uint64_t{first} * 2048;
    if (wanted < position_) throw std::logic_error("image sectors are produced in order only");
    if (wanted + out.size() > std::uint64_t{sectors_} * 2048) throw std::out_of_range("read beyond the image");
    while (position_ < wanted) {
        // skip_ grows to at most 1 MiB, so a long jump is discarded 1 MiB at a time.
        skip_.resize(std::min<std::uint64_t>(wanted - position_, 1 << 20));
        pull(skip_.data(), std::min<std::uint64_t>(wanted - position_, skip_.size()));
    }
    pull(out.data(), out.size());
    // Progress is published as the index of the sector after the last one delivered.
    state_.current_sector.store(static_cast<std::uint32_t>(position_ / 2048));
}

}  // namespace qpx::compilation_writer
