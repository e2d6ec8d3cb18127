// An empty translation unit for folders with no sources yet.
