"""tessarinth and xarray: a clear refusal of xarray objects, and the apply_ufunc recipe."""

import dask.array as da
import numpy as np
import pytest
import xarray as xr

import tessarinth

LINE = np.array([[0.0, 0.5], [5.0, 4.5]])
TRIANGLE = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.5], [0.0, 1.0, 1.0]])
SQUARE = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]])
POINTS = np.random.default_rng(3).uniform(-1, 2, size=(12, 2))

FUNCTIONS = {
    # name: (function, its arguments, the core dimensions of each)
    "half_plane_distance": (tessarinth.half_plane_distance, (LINE, POINTS),
                            [["end", "xy"], ["xy"]]),
    "half_plane_distance, not normalised": (
        lambda *a, **k: tessarinth.half_plane_distance(*a, normalise=False, **k),
        (LINE, POINTS), [["end", "xy"], ["xy"]]),
    "interpolate_triangle": (tessarinth.interpolate_triangle, (POINTS, TRIANGLE),
                             [["xy"], ["vertex", "xyz"]]),
    "point_in_polygon_convex": (tessarinth.point_in_polygon_convex, (POINTS, SQUARE),
                                [["xy"], ["vertex", "xy"]]),
    "point_in_polygon_convex, exact": (
        lambda *a, **k: tessarinth.point_in_polygon_convex(*a, exact=True, **k),
        (POINTS, SQUARE), [["xy"], ["vertex", "xy"]]),
}


def as_xarray(kind, array):
    dims = [f"d{i}" for i in range(array.ndim)]
    if kind == "DataArray":
        return xr.DataArray(array, dims=dims)
    if kind == "DataArray of dask":
        return xr.DataArray(da.from_array(array, chunks=2), dims=dims)
    if kind == "Variable":
        return xr.Variable(dims, array)
    return xr.Dataset({"values": (dims, array)})


@pytest.mark.parametrize("kind", ["DataArray", "DataArray of dask", "Variable", "Dataset"])
@pytest.mark.parametrize("case", FUNCTIONS)
def test_xarray_objects_are_refused_in_any_position(case, kind):
    function, args, dims = FUNCTIONS[case]
    name = case.split(",")[0]
    messages = set()
    for position in range(len(args)):
        given = list(args)
        given[position] = as_xarray(kind, args[position])
        with pytest.raises(TypeError) as raised:
            function(*given)
        messages.add(str(raised.value))
    with pytest.raises(TypeError) as raised:  # and as out=
        function(*args, out=as_xarray(kind, np.empty(len(POINTS), bool if "polygon" in case
                                                       else float)))
    messages.add(str(raised.value))
    (message,) = messages  # the same, whichever argument it is
    assert message.startswith(f"{name}() does not take xarray objects: "), message
    assert f"xarray.apply_ufunc(tessarinth.{name}, " in message
    assert f"input_core_dims={dims}".replace("'", '"') in message
    assert 'dask="parallelized"' in message


@pytest.mark.parametrize("backed_by_dask", [False, True])
@pytest.mark.parametrize("case", FUNCTIONS)
def test_apply_ufunc_recipe_gives_the_same_bits(case, backed_by_dask):
    function, args, dims = FUNCTIONS[case]
    expected = function(*args)
    labelled = []
    for array, core in zip(args, dims):
        lead = [f"point_{i}" for i in range(array.ndim - len(core))]
        x = xr.DataArray(array, dims=lead + core)
        labelled.append(x.chunk({d: 5 for d in lead}) if backed_by_dask else x)
    kwargs = {"dask": "parallelized", "output_dtypes": [expected.dtype]} if backed_by_dask else {}
    result = xr.apply_ufunc(function, *labelled, input_core_dims=dims, **kwargs)
    assert result.dims == ("point_0",)
    assert isinstance(result.data, da.Array) == backed_by_dask
    values = result.values
    assert values.dtype == expected.dtype
    if values.dtype == np.bool_:
        assert np.array_equal(values, expected)
    else:
        assert np.array_equal(values.view(np.uint64), expected.view(np.uint64))
