// Chromium 102 lacks these; the editor's export and paste paths use them, and Vite adds no polyfills.
import "core-js/actual/array/to-reversed";
import "core-js/actual/array/to-sorted";
import "core-js/actual/array/to-spliced";
import "core-js/actual/array/with";
import "core-js/actual/object/group-by";
import "core-js/actual/promise/with-resolvers";
