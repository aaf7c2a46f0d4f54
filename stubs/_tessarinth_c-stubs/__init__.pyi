"""Shared algorithms which could be reused or optimised."""

from typing import List, SupportsFloat, SupportsIndex, Tuple, Union

from typing_extensions import TypeAlias

# Anything float() accepts without a string: float, int, bool, or an object
# with __float__ or __index__.
Number: TypeAlias = Union[SupportsFloat, SupportsIndex]

# Groups are parsed as "a sequence of exactly N items".  A tuple is checked
# for its length here; a list of any length type-checks and its length is
# checked at run time (TypeError).
Point2D: TypeAlias = Union[Tuple[Number, Number], List[Number]]
Point3D: TypeAlias = Union[Tuple[Number, Number, Number], List[Number]]
Line2D: TypeAlias = Union[Tuple[Point2D, Point2D], List[Point2D]]
Triangle3D: TypeAlias = Union[Tuple[Point3D, Point3D, Point3D], List[Point3D]]
# A tuple (or tuple subclass) of at least three (x, y) tuples; lists are
# refused at run time.
Vertex2D: TypeAlias = Tuple[Number, Number]
Polygon2D: TypeAlias = Tuple[Vertex2D, ...]

def half_plane_distance(line: Line2D, point: Point2D, normalise: object = True, /) -> float:
    """Signed distance of point from the line: positive to its right.

    normalise is judged by its truth value; false gives the distance
    multiplied by the line's length.
    """

def interpolate_triangle(point: Point2D, triangle: Triangle3D, /) -> float:
    """Height at point of the plane through the triangle's three vertices."""

def point_in_polygon_convex(point: Point2D, polygon: Polygon2D, /) -> int:
    """1 if point lies inside or on the convex counter-clockwise polygon, else 0."""
