// Stand-in page script, embedded only while the repository has no web interface to build.
document.getElementById("root").textContent = "Quelto Drive";
