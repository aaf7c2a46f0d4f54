// geom_mesh_store and geom_mesh_load (store.h): the index as a table of
// named fields, and its checks when it is read back.
//
// The bytes: a header (the tag: magic, version, byte order, the sizes of
// the types stored, then the number of fields and the total length), a
// table of fields (a name of up to 15 characters, the offset of its data
// from the start, the number of elements and the size of one), and the
// fields' data, each on a multiple of 8 bytes, in the machine's byte order.
// A scalar is a field of one element.  A reader looks its fields up by
// name, and checks the size of each element: a field added to the format
// is a line in fields_of and a lookup in read_fields, or for an axis a
// line of kGridAxes or kSortAxes (and a version bump, since older readers
// would not know of it).
//
// Every operation on doubles below is rounded to nearest in the order
// written: the build sets -ffp-contract=off, and excess precision is
// refused (index.h).
#include "mesh_build/store.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "mesh/index.h"
#include "mesh/mesh.h"
#include "mesh_build/block.h"
#include "mesh_build/cells.h"

namespace {

using namespace mesh_index;

// The tag.
constexpr char kMagic[8] = {'T', 'S', 'R', 'T', 'M', 'E', 'S', 'H'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kByteOrder = 0x01020304u;  // as the writer's machine lays it out
// The sizes of what the fields hold: a double, a count, a bound, an entry,
// a neighbour, a cell, a child.
constexpr std::uint8_t kSizes[8] = {sizeof(double),        sizeof(std::int64_t),
                                    sizeof(float),         sizeof(std::uint32_t),
                                    sizeof(std::int32_t),  sizeof(Cell),
                                    sizeof(Child),         0};
static_assert(sizeof(Child) == 72, "a child's two axes and its base, without padding");
constexpr std::uint32_t kMostFields = 64;  // more is damage, not a mesh
constexpr std::size_t kNameBytes = 16;

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t order;
    std::uint8_t sizes[8];
    std::uint32_t fields;
    std::uint32_t reserved;  // zero
    std::uint64_t total;     // the length of the bytes
};
static_assert(sizeof(Header) == 40, "no padding in the header");

struct Entry {
    char name[kNameBytes];  // NUL-padded
    std::uint64_t offset, count, size;
};
static_assert(sizeof(Entry) == 40, "no padding in the table");

// A field to write: count elements of `size` bytes, `stride` bytes apart
// from data on (a field of the triangles' records is gathered from them).
struct Field {
    const char *name;
    std::size_t size;
    std::uint64_t count;
    const void *data;
    std::size_t stride;
};

// The scalars that are not the mesh's own members of the right type.
struct Scalars {
    std::int64_t apart;
    double box[4];
};

constexpr std::size_t kMostWritten = 32;

// An axis of the mesh (index.h), stored as four scalars named after it, in
// this order; the grid's two, then, after the depth, the sorting grid's.
struct StoredAxis {
    mesh_index::Axis GeomMesh::*axis;
    const char *scale, *low, *per_cell, *cells;
};
using StoredAxes = StoredAxis[2];
constexpr StoredAxes kGridAxes = {
    {&GeomMesh::x, "x.scale", "x.low", "x.per_cell", "x.cells"},
    {&GeomMesh::y, "y.scale", "y.low", "y.per_cell", "y.cells"},
};
constexpr StoredAxes kSortAxes = {
    {&GeomMesh::sort_x, "sort_x.scale", "sort_x.low", "sort_x.per_cell", "sort_x.cells"},
    {&GeomMesh::sort_y, "sort_y.scale", "sort_y.low", "sort_y.per_cell", "sort_y.cells"},
};

// The fields of the mesh's index, in the order they are written.
std::size_t fields_of(const GeomMesh &mesh, Scalars &scalars, Field *out) noexcept {
    scalars.apart = mesh.apart ? 1 : 0;
    scalars.box[0] = mesh.xmin;
    scalars.box[1] = mesh.xmax;
    scalars.box[2] = mesh.ymin;
    scalars.box[3] = mesh.ymax;
    const std::uint64_t count = static_cast<std::uint64_t>(mesh.count);
    const std::uint64_t cells = static_cast<std::uint64_t>(mesh.cell_count);
    const std::uint64_t entries = mesh.cells[cells - 1].rest;
    const std::uint64_t children = static_cast<std::uint64_t>(mesh.child_count);
    const std::uint64_t neighbors = mesh.apart ? 3 * count : 0;
    std::size_t n = 0;
    const auto add = [&](const char *name, std::size_t size, std::uint64_t many, const void *data,
                         std::size_t stride) { out[n++] = {name, size, many, data, stride}; };
    const auto integer = [&](const char *name, const std::int64_t &value) {
        add(name, 8, 1, &value, 8);
    };
    const auto real = [&](const char *name, const double &value) { add(name, 8, 1, &value, 8); };
    const auto axes = [&](const StoredAxes &stored) {
        for (const StoredAxis &a : stored) {
            const Axis &axis = mesh.*a.axis;
            real(a.scale, axis.scale);
            real(a.low, axis.low);
            real(a.per_cell, axis.per_cell);
            integer(a.cells, axis.cells);
        }
    };
    integer("vertices", mesh.vertices);
    integer("triangles", mesh.count);
    integer("usable", mesh.usable);
    integer("references", mesh.references);
    integer("largest_cell", mesh.largest_cell);
    integer("coarsened", mesh.coarsened);
    integer("apart", scalars.apart);
    add("box", 8, 4, scalars.box, 8);
    axes(kGridAxes);
    integer("depth", mesh.depth);
    axes(kSortAxes);
    add("cells", sizeof(Cell), cells, mesh.cells, sizeof(Cell));
    add("children", sizeof(Child), children, mesh.children, sizeof(Child));
    add("entries", 4, entries, mesh.entries, 4);
    add("bounds", sizeof(float), count, count > 0 ? &mesh.triangles[0].signed_bound : nullptr,
        sizeof(Triangle));
    add("neighbors", 4, neighbors, mesh.neighbors, 4);
    return n;
}

std::size_t round8(std::size_t n) noexcept { return (n + 7) / 8 * 8; }

// The header and table's bytes, then each field's data from the offset
// given in order.
std::size_t table_bytes(std::size_t fields) noexcept {
    return sizeof(Header) + fields * sizeof(Entry);
}

// The bytes read back: the header checked, the table's entries each
// within the bytes.
struct Reader {
    const unsigned char *bytes;
    std::size_t size;
    std::uint32_t fields;
};

// The data of the field `name` of elements of `size` bytes, and its
// count; null with *reason set where there is none, or of another size.
const unsigned char *find(const Reader &r, const char *name, std::size_t size,
                          std::uint64_t &count, const char **reason) noexcept {
    const unsigned char *found = nullptr;
    for (std::uint32_t f = 0; f < r.fields; ++f) {
        Entry e;
        std::memcpy(&e, r.bytes + sizeof(Header) + f * sizeof(Entry), sizeof e);
        if (std::strncmp(e.name, name, kNameBytes) != 0) {
            continue;
        }
        if (found != nullptr) {
            *reason = "a field of the index appears twice";
            return nullptr;
        }
        // Within the bytes, without overflow: offset <= size, then the
        // count within what is left.
        if (e.size != size || e.offset > r.size || e.count > (r.size - e.offset) / size) {
            *reason = "a field of the index has the wrong size or lies outside the bytes";
            return nullptr;
        }
        found = r.bytes + e.offset;
        count = e.count;
    }
    if (found == nullptr) {
        *reason = "a field of the index is missing";
    }
    return found;
}

template <typename T>
bool scalar(const Reader &r, const char *name, T &value, const char **reason) noexcept {
    static_assert(sizeof(T) == 8, "scalars are 8 bytes");
    std::uint64_t count = 0;
    const unsigned char *data = find(r, name, 8, count, reason);
    if (data == nullptr) {
        return false;
    }
    if (count != 1) {
        *reason = "a scalar of the index is not one value";
        return false;
    }
    std::memcpy(&value, data, 8);
    return true;
}

// An array field of exactly `count` elements (or any count, `count` then
// set, when any is true).
const unsigned char *array_field(const Reader &r, const char *name, std::size_t size,
                           std::uint64_t &count, bool any, const char **reason) noexcept {
    std::uint64_t found = 0;
    const unsigned char *data = find(r, name, size, found, reason);
    if (data != nullptr && !any && found != count) {
        *reason = "an array of the index has the wrong length for the mesh";
        return nullptr;
    }
    count = found;
    return data;
}

using MeshOwner = std::unique_ptr<GeomMesh, decltype(&geom_mesh_free)>;

// A set of bits, one per triangle: whether it is usable.
struct Usable {
    std::unique_ptr<std::uint64_t[], decltype(&std::free)> words{nullptr, &std::free};

    bool allocate(std::int64_t count) noexcept {
        const std::size_t n = static_cast<std::size_t>(count / 64 + 1);
        words.reset(static_cast<std::uint64_t *>(std::calloc(n, 8)));
        return words != nullptr;
    }
    void set(std::int64_t t) noexcept {
        words[static_cast<std::size_t>(t >> 6)] |= std::uint64_t{1} << (t & 63);
    }
    bool operator[](std::int64_t t) const noexcept {
        return (words[static_cast<std::size_t>(t >> 6)] >> (t & 63)) & 1;
    }
};

// The triangles' records, as the build's query_record makes them from its
// corners: the same differences of the same coordinates, the bound from
// the bytes.  A triangle with a bound (not NaN) is usable, and must have
// finite coordinates (the build gives the others NaN): only a usable
// triangle's vertices reach the exact signs.
const char *make_records(GeomMesh &mesh, const double *xy, const std::int64_t *triangles,
                         const unsigned char *bounds, Usable &usable) noexcept {
    std::int64_t found = 0;
    for (std::int64_t t = 0; t < mesh.count; ++t) {
        const std::int64_t a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
        const double x1 = xy[2 * a], y1 = xy[2 * a + 1], x2 = xy[2 * b], y2 = xy[2 * b + 1];
        const double x3 = xy[2 * c], y3 = xy[2 * c + 1];
        Triangle &r = mesh.triangles[t];
        r.x3 = x3;
        r.y3 = y3;
        r.y1 = y1;
        r.a = y2 - y3;
        r.b = x3 - x2;
        r.d = x1 - x3;
        std::memcpy(&r.signed_bound, bounds + 4 * t, 4);
        r.v1 = static_cast<std::int32_t>(a);
        r.v2 = static_cast<std::int32_t>(b);
        r.v3 = static_cast<std::int32_t>(c);
        if (r.signed_bound == r.signed_bound) {
            if (!(std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) &&
                  std::isfinite(y2) && std::isfinite(x3) && std::isfinite(y3))) {
                return "a triangle with a non-finite vertex has a bound";
            }
            usable.set(t);
            ++found;
        }
    }
    if (found != mesh.usable) {
        return "the count of usable triangles does not match their bounds";
    }
    return nullptr;
}

// Whether an axis reads only its own cells for every coordinate of
// [lo, hi]: its constants finite and positive where they multiply, and its
// formula (axis_cell, index.h) at least 0 at lo, which, each step being a
// correctly rounded operation by a positive constant, it is then for every
// coordinate above (a coordinate beyond the last cell is clamped to it).
bool axis_reads_its_cells(const Axis &axis, double lo) noexcept {
    if (!(std::isfinite(axis.scale) && axis.scale > 0.0 && std::isfinite(axis.low) &&
          std::isfinite(axis.per_cell) && axis.per_cell > 0.0)) {
        return false;
    }
    if (axis.cells < 1) {
        return false;
    }
    return (lo * axis.scale - axis.low) * axis.per_cell >= 0.0;
}

// The checks of a loaded index against what its queries read (query.h,
// query_blocks.h): a point of the box reads the cell axis_cell gives, a
// point outside it the record past the last cell; a cell's first triangle
// and the entries from its rest to the next cell's rest; across an edge, a
// proven mesh's neighbours.  Each of these must lie within the arrays, and
// each triangle read be usable (whose vertices, from the checked
// triangles, are within the points).  Null when the index passes, else
// what failed.
const char *check_index(const GeomMesh &mesh, std::int64_t cell_count, std::int64_t entry_count,
                        const Usable &usable) noexcept {
    constexpr std::int64_t kMostCells = std::int64_t{1} << 32;  // along an axis
    if (mesh.x.cells < 0 || mesh.y.cells < 0 || mesh.x.cells > kMostCells ||
        mesh.y.cells > kMostCells ||
        (mesh.y.cells > 0 && mesh.x.cells > (std::int64_t{1} << 62) / mesh.y.cells)) {
        return "an axis of the index has too many cells";
    }
    const std::int64_t grid = mesh.x.cells * mesh.y.cells;  // no overflow: checked above
    if (mesh.usable > 0) {
        if (!(std::isfinite(mesh.xmin) && std::isfinite(mesh.xmax) && std::isfinite(mesh.ymin) &&
              std::isfinite(mesh.ymax) && mesh.xmin <= mesh.xmax && mesh.ymin <= mesh.ymax)) {
            return "the index's box is not a finite rectangle";
        }
        if (!axis_reads_its_cells(mesh.x, mesh.xmin) || !axis_reads_its_cells(mesh.y, mesh.ymin)) {
            return "an axis of the index reads outside its cells";
        }
    }
    // The grid's cells, the record of the points outside the box and one to
    // end it, the children's cells, and one to end the last of them.
    if (cell_count < grid + 3) {
        return "the index's cells do not match its axes";
    }
    if (mesh.sort_x.cells < 1 || mesh.sort_y.cells < 1 || mesh.sort_x.cells > kSortCells ||
        mesh.sort_y.cells > kSortCells / mesh.sort_x.cells) {
        return "the index's sorting grid has too many cells";  // the sort's counts have room for so many
    }
    // A child's cells lie past its parent and before the last record, so
    // that a descent moves forward and ends within the cells.
    for (std::int64_t j = 0; j < mesh.child_count; ++j) {
        const Child &child = mesh.children[j];
        if (child.x.cells < 1 || child.y.cells < 1 || child.x.cells > cell_count ||
            child.y.cells > cell_count / child.x.cells || child.base < grid + 2 ||
            child.base > cell_count - 1 - child.x.cells * child.y.cells) {
            return "a child of the index lies outside its cells";
        }
    }
    const Cell *cells = mesh.cells;
    std::uint32_t previous = 0;
    for (std::int64_t c = 0; c < cell_count; ++c) {
        const std::uint32_t first = cells[c].first;
        const bool end = c == grid || c == grid + 1 || c == cell_count - 1;
        if (is_child(first)) {
            const std::int64_t j = first - kChildMark;
            if (end || j >= mesh.child_count || mesh.children[j].base <= c) {
                return "a cell's child is out of range";
            }
        } else if (first != kNoTriangle &&
                   (end || static_cast<std::int64_t>(first) >= mesh.count || !usable[first])) {
            return "a cell's first triangle is out of range or unusable";
        }
        if (cells[c].rest < previous) {
            return "the cells' entries are out of order";
        }
        previous = cells[c].rest;
    }
    if (static_cast<std::int64_t>(previous) != entry_count) {
        return "the cells' entries do not end with the entries";
    }
    for (std::int64_t e = 0; e < entry_count; ++e) {
        const std::uint32_t u = mesh.entries[e];
        if (static_cast<std::int64_t>(u) >= mesh.count || !usable[u]) {
            return "an entry is out of range or unusable";
        }
    }
    if (mesh.apart) {
        for (std::int64_t e = 0; e < 3 * mesh.count; ++e) {
            const std::int32_t n = mesh.neighbors[e];
            if (n < -1 || n >= mesh.count) {
                return "a neighbour is out of range";
            }
        }
    }
    return nullptr;
}

// Reads the header: kGeomMeshStoreOk with the reader set, or what is wrong.
int read_header(const unsigned char *bytes, std::size_t size, Reader &r,
                const char **reason) noexcept {
    Header h;
    if (size < sizeof h) {
        *reason = "too short for a mesh index";
        return kGeomMeshStoreDamaged;
    }
    std::memcpy(&h, bytes, sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        *reason = "not a mesh index";
        return kGeomMeshStoreDamaged;
    }
    if (h.version != kVersion || h.order != kByteOrder ||
        std::memcmp(h.sizes, kSizes, sizeof kSizes) != 0) {
        *reason = "a mesh index of another version, byte order or layout";
        return kGeomMeshStoreOtherFormat;
    }
    if (h.total != size || h.reserved != 0 || h.fields > kMostFields ||
        table_bytes(h.fields) > size) {
        *reason = "the index's length or table is damaged";
        return kGeomMeshStoreDamaged;
    }
    r = {bytes, size, h.fields};
    return kGeomMeshStoreOk;
}

// What the load reads from the bytes, its arrays still in them.
struct Stored {
    const unsigned char *cells, *entries, *bounds, *neighbors, *children;
    std::uint64_t cell_count, entry_count, child_count;
};

const char *read_fields(const Reader &r, GeomMesh &mesh, Stored &s) noexcept {
    const char *reason = nullptr;
    std::int64_t vertices = 0, count = 0, apart = 0;
    std::uint64_t box_count = 4;
    // Each read in the order written, the first that fails named.
    const auto axes = [&](const StoredAxes &stored) {
        for (const StoredAxis &a : stored) {
            Axis &axis = mesh.*a.axis;
            if (!(scalar(r, a.scale, axis.scale, &reason) && scalar(r, a.low, axis.low, &reason) &&
                  scalar(r, a.per_cell, axis.per_cell, &reason) &&
                  scalar(r, a.cells, axis.cells, &reason))) {
                return false;
            }
        }
        return true;
    };
    const bool scalars =
        scalar(r, "vertices", vertices, &reason) && scalar(r, "triangles", count, &reason) &&
        scalar(r, "usable", mesh.usable, &reason) &&
        scalar(r, "references", mesh.references, &reason) &&
        scalar(r, "largest_cell", mesh.largest_cell, &reason) &&
        scalar(r, "coarsened", mesh.coarsened, &reason) && scalar(r, "apart", apart, &reason) &&
        axes(kGridAxes) && scalar(r, "depth", mesh.depth, &reason) && axes(kSortAxes);
    if (!scalars) {
        return reason;
    }
    if (vertices != mesh.vertices || count != mesh.count) {
        return "the index is of a mesh of other points or triangles";
    }
    if (apart != 0 && apart != 1) {
        return "the index's proof is neither true nor false";
    }
    if (mesh.usable < 0 || mesh.usable > mesh.count) {
        return "the index's count of usable triangles is out of range";
    }
    mesh.apart = apart == 1;
    const unsigned char *box = array_field(r, "box", 8, box_count, false, &reason);
    if (box == nullptr) {
        return reason;
    }
    std::memcpy(&mesh.xmin, box, 8);
    std::memcpy(&mesh.xmax, box + 8, 8);
    std::memcpy(&mesh.ymin, box + 16, 8);
    std::memcpy(&mesh.ymax, box + 24, 8);
    std::uint64_t triangles = static_cast<std::uint64_t>(mesh.count);
    std::uint64_t neighbors = mesh.apart ? 3 * triangles : 0;
    s.cells = array_field(r, "cells", sizeof(Cell), s.cell_count, true, &reason);
    s.entries = s.cells != nullptr ? array_field(r, "entries", 4, s.entry_count, true, &reason) : nullptr;
    s.bounds = s.entries != nullptr ? array_field(r, "bounds", 4, triangles, false, &reason) : nullptr;
    s.neighbors =
        s.bounds != nullptr ? array_field(r, "neighbors", 4, neighbors, false, &reason) : nullptr;
    s.children = s.neighbors != nullptr
                     ? array_field(r, "children", sizeof(Child), s.child_count, true, &reason)
                     : nullptr;
    if (s.children == nullptr) {
        return reason;
    }
    if (s.cell_count < 3 || s.entry_count > 0xffffffffu || s.child_count >= kChildMark) {
        return "the index's cells or entries are out of range";
    }
    return nullptr;
}

// The mesh's block for the records, the vertices, the cells and the
// entries, and a proven mesh's neighbours, filled from the bytes: laid out
// as the build lays it out (block.h).
bool allocate_block(GeomMesh &mesh, const Stored &s, const double *xy) noexcept {
    const std::size_t count = static_cast<std::size_t>(mesh.count);
    const Layout at = block_layout(count, static_cast<std::size_t>(mesh.vertices), s.cell_count,
                                   s.entry_count, s.child_count);
    void *const block = std::malloc(at.kept + kAlign);
    if (block == nullptr) {
        return false;
    }
    mesh.storage = block;
    char *const base = aligned(block);
    place(mesh, base, at);
    mesh.cell_count = static_cast<std::int64_t>(s.cell_count);
    mesh.child_count = static_cast<std::int64_t>(s.child_count);
    std::size_t neighbors = 0;
    if (mesh.apart) {
        neighbors = count * 3 * sizeof(std::int32_t);
        mesh.neighbors = static_cast<std::int32_t *>(std::malloc(neighbors + 1));
        if (mesh.neighbors == nullptr) {
            return false;
        }
        std::memcpy(mesh.neighbors, s.neighbors, neighbors);
    }
    mesh.bytes = sizeof(GeomMesh) + at.kept + kAlign + neighbors;
    std::memcpy(mesh.cells, s.cells, s.cell_count * sizeof(Cell));
    std::memcpy(mesh.entries, s.entries, s.entry_count * 4);
    if (s.child_count > 0) {
        std::memcpy(mesh.children, s.children, s.child_count * sizeof(Child));
    }
    if (mesh.vertices > 0) {
        std::memcpy(base + at.vertices, xy, static_cast<std::size_t>(mesh.vertices) * 2 * sizeof(double));
    }
    return true;
}

}  // namespace

std::size_t geom_mesh_stored_size(const GeomMesh *mesh) noexcept {
    Scalars scalars;
    Field fields[kMostWritten];
    const std::size_t n = fields_of(*mesh, scalars, fields);
    std::size_t size = table_bytes(n);
    for (std::size_t f = 0; f < n; ++f) {
        size = round8(size) + fields[f].size * fields[f].count;
    }
    return round8(size);
}

void geom_mesh_store(const GeomMesh *mesh, unsigned char *out) noexcept {
    Scalars scalars;
    Field fields[kMostWritten];
    const std::size_t n = fields_of(*mesh, scalars, fields);
    const std::size_t total = geom_mesh_stored_size(mesh);
    std::memset(out, 0, total);
    Header h;
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.order = kByteOrder;
    std::memcpy(h.sizes, kSizes, sizeof kSizes);
    h.fields = static_cast<std::uint32_t>(n);
    h.reserved = 0;
    h.total = total;
    std::memcpy(out, &h, sizeof h);
    std::size_t at = table_bytes(n);
    for (std::size_t f = 0; f < n; ++f) {
        const Field &field = fields[f];
        at = round8(at);
        Entry e;
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.name, field.name, std::strlen(field.name));  // at most kNameBytes - 1
        e.offset = at;
        e.count = field.count;
        e.size = field.size;
        std::memcpy(out + sizeof(Header) + f * sizeof(Entry), &e, sizeof e);
        const unsigned char *from = static_cast<const unsigned char *>(field.data);
        if (field.stride == field.size) {
            if (field.count > 0) {
                std::memcpy(out + at, from, field.size * field.count);
            }
        } else {
            for (std::uint64_t k = 0; k < field.count; ++k) {
                std::memcpy(out + at + k * field.size, from + k * field.stride, field.size);
            }
        }
        at += field.size * field.count;
    }
}

GeomMesh *geom_mesh_load(const unsigned char *bytes, std::size_t size, const double *xy,
                         std::int64_t v, const std::int64_t *triangles, std::int64_t count,
                         int *status, const char **reason, std::int64_t *bad_triangle) noexcept {
    *reason = nullptr;
    *bad_triangle = -1;
    if (v < 0 || count < 0 || v > kGeomMeshMaxCount || count > kGeomMeshMaxCount) {
        *status = kGeomMeshStoreTooLarge;
        return nullptr;
    }
    for (std::int64_t t = 0; t < 3 * count; ++t) {
        if (triangles[t] < 0 || triangles[t] >= v) {
            *status = kGeomMeshStoreBadIndex;
            *bad_triangle = t / 3;
            return nullptr;
        }
    }
    Reader r{};
    *status = read_header(bytes, size, r, reason);
    if (*status != kGeomMeshStoreOk) {
        return nullptr;
    }
    *status = kGeomMeshStoreNoMemory;  // until the mesh is loaded
    void *const memory = std::malloc(sizeof(GeomMesh));
    MeshOwner mesh(memory != nullptr ? new (memory) GeomMesh() : nullptr, &geom_mesh_free);
    if (mesh == nullptr) {
        return nullptr;
    }
    mesh->vertices = v;
    mesh->count = count;
    Stored s{};
    *reason = read_fields(r, *mesh, s);
    if (*reason != nullptr) {
        *status = kGeomMeshStoreDamaged;
        return nullptr;
    }
    Usable usable;
    if (!usable.allocate(count) || !allocate_block(*mesh, s, xy)) {
        return nullptr;
    }
    *reason = make_records(*mesh, xy, triangles, s.bounds, usable);
    if (*reason == nullptr) {
        *reason = check_index(*mesh, static_cast<std::int64_t>(s.cell_count),
                              static_cast<std::int64_t>(s.entry_count), usable);
    }
    if (*reason != nullptr) {
        *status = kGeomMeshStoreDamaged;
        return nullptr;
    }
    *status = kGeomMeshStoreOk;
    return mesh.release();
}
