put(src, 'cpu')
