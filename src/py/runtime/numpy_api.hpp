#pragma once
// NumPy's C API with one shared table pointer for the whole binding layer;
// numpy.cpp defines it and fills it from the capsule.
#include "py/runtime/python.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL venlora_PyArray_API
#ifndef VENLORA_NUMPY_IMPORT_UNIT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
